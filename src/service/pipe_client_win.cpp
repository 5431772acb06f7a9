#include "service/pipe_client_win.h"

#include <string>
#include <system_error>

#include "app/service_control_win.h"
#include "service/pipe_io_win.h"

namespace zeto::win {

namespace {

// The service sends a status text at every step; this long without one means
// it no longer answers (its own request gives up after 30 seconds).
constexpr DWORD kQuietLimitMs = 60000;
constexpr DWORD kWriteWaitMs = 2000;
// Asked for its last outcome, the service answers at once.
constexpr DWORD kLastOutcomeWaitMs = 1000;

struct Connection {
  app::PipeAttempt attempt;
  UniqueFileHandle pipe;
};

// Opened with only the rights the pipe grants users (no
// FILE_CREATE_PIPE_INSTANCE), and letting the server identify this user but
// never act as this user.
Connection Connect() {
  UniqueFileHandle pipe(CreateFileW(svc::kPipeName, GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    return {GetLastError() == ERROR_PIPE_BUSY ? app::PipeAttempt::Busy : app::PipeAttempt::Missing, {}};
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server) || server == 0 || server != ServiceProcessId()) {
    return {app::PipeAttempt::Impostor, {}};
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return {app::PipeAttempt::Missing, {}};
  return {app::PipeAttempt::Sent, std::move(pipe)};
}

bool Send(HANDLE pipe, svc::MessageKind kind) {
  const std::string frame = svc::EncodeFrame({.kind = kind});
  return WritePipe(pipe, frame.data(), static_cast<DWORD>(frame.size()), kWriteWaitMs) == PipeIo::Done;
}

std::optional<svc::Message> Receive(HANDLE pipe, DWORD timeoutMs, HANDLE stop) {
  char buffer[svc::kMaxFrameBytes];
  DWORD received = 0;
  if (ReadPipe(pipe, buffer, sizeof buffer, received, timeoutMs, stop) != PipeIo::Done) return std::nullopt;
  return svc::DecodeFrame(std::string_view(buffer, received)).message;
}

}  // namespace

ServicePipeClient::ServicePipeClient(HWND window, UINT message)
    : stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), inbox_(window, message) {}

ServicePipeClient::~ServicePipeClient() { StopReading(); }

std::optional<svc::Outcome> ServicePipeClient::LastOutcome() {
  Connection connection = Connect();
  if (!connection.pipe || !Send(connection.pipe.get(), svc::MessageKind::LastOutcome)) return std::nullopt;
  const auto answer = Receive(connection.pipe.get(), kLastOutcomeWaitMs, nullptr);
  return answer ? svc::OutcomeOf(*answer) : std::nullopt;
}

app::PipeAttempt ServicePipeClient::RequestSynchronisation() {
  StopReading();
  Connection connection = Connect();
  if (!connection.pipe) return connection.attempt;
  // A service whose pipe takes no request now is as good as busy.
  if (!Send(connection.pipe.get(), svc::MessageKind::SyncNow)) return app::PipeAttempt::Busy;
  ResetEvent(stopEvent_.get());
  try {
    reader_ = std::thread([this, owned = std::move(connection.pipe)]() mutable { Read(std::move(owned)); });
  } catch (const std::system_error&) {
    // The service runs the synchronisation all the same; the next attempt hears about it.
    return app::PipeAttempt::Busy;
  }
  return app::PipeAttempt::Sent;
}

void ServicePipeClient::Read(UniqueFileHandle pipe) {
  for (;;) {
    auto message = Receive(pipe.get(), kQuietLimitMs, stopEvent_.get());
    if (WaitForSingleObject(stopEvent_.get(), 0) == WAIT_OBJECT_0) return;
    const bool last = !message || message->kind == svc::MessageKind::Outcome;
    Deliver(std::move(message));
    if (last) return;
  }
}

void ServicePipeClient::Deliver(std::optional<svc::Message> message) {
  // The inbox belongs to this object: a wake-up that finds no window loses nothing.
  inbox_.Post(std::move(message));
}

void ServicePipeClient::StopReading() {
  if (!reader_.joinable()) return;
  SetEvent(stopEvent_.get());
  reader_.join();
  inbox_.Clear();
}

bool ServicePipeClient::HandleWindowMessage(UINT message, app::ServiceLink& link) {
  // Handed on outside the inbox's lock: the link may start another request.
  return inbox_.HandleWindowMessage(message, [&link](std::optional<svc::Message> next) {
    if (next) {
      link.OnMessage(*next);
    } else {
      link.OnServiceLost();
    }
  });
}

}  // namespace zeto::win
