#include "service/pipe_client_win.h"

#include <memory>
#include <string>

#include "service/pipe_io_win.h"
#include "service/pipe_protocol.h"

namespace zeto::win {

namespace {

// The service sends a status text at every step; this long without one means
// it no longer answers (its own request gives up after 30 seconds).
constexpr DWORD kQuietLimitMs = 60000;
// A short wait for a free pipe instance, and for the answer at start-up.
constexpr DWORD kConnectWaitMs = 2000;
constexpr DWORD kStartupAnswerMs = 2000;

constexpr WPARAM kServiceMessage = 0;  // lParam: a svc::Message owned by the receiver
constexpr WPARAM kServiceLost = 1;

// Opened with only the rights the pipe grants users (no FILE_CREATE_PIPE_INSTANCE).
UniqueFileHandle Connect() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFileHandle pipe(CreateFileW(svc::kPipeName, GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return {};
      return pipe;
    }
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(svc::kPipeName, kConnectWaitMs)) break;
  }
  return {};
}

bool Send(HANDLE pipe, svc::MessageKind kind) {
  const std::string frame = svc::EncodeFrame({kind, ""});
  return WritePipe(pipe, frame.data(), static_cast<DWORD>(frame.size()), kConnectWaitMs) == PipeIo::Done;
}

std::optional<svc::Message> Receive(HANDLE pipe, DWORD timeoutMs, HANDLE stop) {
  char buffer[svc::kMaxFrameBytes];
  DWORD received = 0;
  if (ReadPipe(pipe, buffer, sizeof buffer, received, timeoutMs, stop) != PipeIo::Done) return std::nullopt;
  return svc::DecodeFrame(std::string_view(buffer, received)).message;
}

}  // namespace

ServicePipeClient::ServicePipeClient(HWND window, UINT message)
    : window_(window), message_(message), stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ServicePipeClient::~ServicePipeClient() { StopReading(); }

bool ServicePipeClient::ServiceAnswers() {
  const UniqueFileHandle pipe = Connect();
  if (!pipe || !Send(pipe.get(), svc::MessageKind::LastOutcome)) return false;
  const auto answer = Receive(pipe.get(), kStartupAnswerMs, nullptr);
  return answer && svc::OutcomeOf(*answer).has_value();
}

bool ServicePipeClient::RequestSynchronisation() {
  StopReading();
  UniqueFileHandle pipe = Connect();
  if (!pipe || !Send(pipe.get(), svc::MessageKind::SyncNow)) return false;
  ResetEvent(stopEvent_.get());
  reader_ = std::thread([this, owned = std::move(pipe)]() mutable { Read(std::move(owned)); });
  return true;
}

void ServicePipeClient::Read(UniqueFileHandle pipe) {
  for (;;) {
    auto message = Receive(pipe.get(), kQuietLimitMs, stopEvent_.get());
    if (WaitForSingleObject(stopEvent_.get(), 0) == WAIT_OBJECT_0) return;
    if (!message) {
      PostMessageW(window_, message_, kServiceLost, 0);
      return;
    }
    const bool last = message->kind == svc::MessageKind::Outcome;
    auto posted = std::make_unique<svc::Message>(std::move(*message));
    if (PostMessageW(window_, message_, kServiceMessage, reinterpret_cast<LPARAM>(posted.get()))) posted.release();
    if (last) return;
  }
}

void ServicePipeClient::StopReading() {
  if (!reader_.joinable()) return;
  SetEvent(stopEvent_.get());
  reader_.join();
}

bool ServicePipeClient::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, svc::TrayLink& link) {
  if (message != message_) return false;
  if (wParam == kServiceLost) {
    link.OnServiceLost();
  } else {
    const std::unique_ptr<svc::Message> received(reinterpret_cast<svc::Message*>(lParam));
    link.OnMessage(*received);
  }
  return true;
}

}  // namespace zeto::win
