#include "service/pipe_server_win.h"

#include <sddl.h>

#include <chrono>

#include "service/pipe_protocol.h"
#include "service/texts.h"
#include "support/text_helpers.h"

namespace zeto::win {

namespace {

// SYSTEM, Administrators and the service's own account (LocalService) full
// access; interactive users read and write data, but may not create an
// instance of the pipe (no FILE_CREATE_PIPE_INSTANCE): nobody else can pose
// as the service.
constexpr const wchar_t* kPipeSddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;LS)(A;;0x12018b;;;IU)";
// A client has this long to send its request, and to take each answer.
constexpr DWORD kClientIoTimeoutMs = 5000;
// More clients than this at once are turned away.
constexpr int kMaxClients = 16;
// A synchronisation that sends nothing for this long is not waited for.
constexpr auto kQuietLimit = std::chrono::seconds(90);

enum class Io { Done, Failed, TimedOut, Stopped };

// Waits for an overlapped operation that was started on `pipe`.
Io Finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD& transferred, HANDLE stop, DWORD timeoutMs) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return Io::Failed;
  if (!started) {
    HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (which != WAIT_OBJECT_0) {
      CancelIo(pipe);
      GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
      return which == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) ? Io::Done : Io::Failed;
}

struct Overlapped {
  Overlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { data.hEvent = event.get(); }
  OVERLAPPED& Fresh() {
    ResetEvent(event.get());
    HANDLE keep = data.hEvent;
    data = OVERLAPPED{};
    data.hEvent = keep;
    return data;
  }
  UniqueKernelHandle event;
  OVERLAPPED data{};
};

bool WriteMessage(HANDLE pipe, const svc::Message& message, HANDLE stop) {
  const std::string frame = svc::EncodeFrame(message);
  Overlapped overlapped;
  DWORD written = 0;
  OVERLAPPED& o = overlapped.Fresh();
  const BOOL started = WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &o);
  return Finish(pipe, o, started, written, stop, kClientIoTimeoutMs) == Io::Done && written == frame.size();
}

}  // namespace

PipeServer::PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log,
                       std::function<svc::Seconds()> now)
    : broker_(broker), log_(std::move(log)), now_(std::move(now)) {}

PipeServer::~PipeServer() {
  Stop();
  if (security_) LocalFree(security_);
}

bool PipeServer::Start() {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1, &security_, nullptr)) {
    return false;
  }
  stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent_) return false;
  UniqueFileHandle first = CreateInstance(true);
  if (!first) return false;
  // The first instance is created here, so that Start() can report a
  // failure; the listener takes it over.
  listener_ = std::thread([this, pipe = std::move(first)]() mutable { Listen(std::move(pipe)); });
  return true;
}

UniqueFileHandle PipeServer::CreateInstance(bool first) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security_, FALSE};
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return UniqueFileHandle(CreateNamedPipeW(svc::kPipeName, openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                           svc::kMaxFrameBytes, svc::kMaxFrameBytes, 0, &attributes));
}

void PipeServer::ReapEndedClients() {
  const std::lock_guard lock(clientsMutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->ended->load()) {
      it->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void PipeServer::Listen(UniqueFileHandle pipe) {
  Overlapped overlapped;
  while (pipe) {
    OVERLAPPED& o = overlapped.Fresh();
    DWORD unused = 0;
    const BOOL started = ConnectNamedPipe(pipe.get(), &o);
    Io io = Io::Done;
    if (!started && GetLastError() != ERROR_PIPE_CONNECTED) {
      io = Finish(pipe.get(), o, started, unused, stopEvent_.get(), INFINITE);
    }
    if (io == Io::Stopped) return;
    ReapEndedClients();
    if (io == Io::Done) {
      const std::lock_guard lock(clientsMutex_);
      if (static_cast<int>(clients_.size()) >= kMaxClients) {
        DisconnectNamedPipe(pipe.get());
      } else {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        clients_.push_back({std::thread([this, ended, client = std::move(pipe)] {
                              Serve(client.get());
                              DisconnectNamedPipe(client.get());
                              ended->store(true);
                            }),
                            ended});
      }
    } else {
      DisconnectNamedPipe(pipe.get());
    }
    if (!pipe) pipe = CreateInstance(false);
    // Should the system refuse a new instance, wait a little rather than spin.
    while (!pipe) {
      if (WaitForSingleObject(stopEvent_.get(), 1000) == WAIT_OBJECT_0) return;
      pipe = CreateInstance(false);
    }
  }
}

void PipeServer::Serve(HANDLE pipe) {
  HANDLE stop = stopEvent_.get();
  // One byte more than the largest frame: a longer message cannot be mistaken
  // for a complete one.
  char buffer[svc::kMaxFrameBytes + 1];
  Overlapped overlapped;
  DWORD received = 0;
  OVERLAPPED& o = overlapped.Fresh();
  BOOL started = ReadFile(pipe, buffer, sizeof buffer, nullptr, &o);
  Io io = Finish(pipe, o, started, received, stop, kClientIoTimeoutMs);
  const bool tooLong = io == Io::Failed && GetLastError() == ERROR_MORE_DATA;
  if (io != Io::Done && !tooLong) return;
  const svc::DecodedFrame request =
      tooLong ? svc::DecodedFrame{std::nullopt, svc::FrameError::TooLarge} : svc::DecodeFrame({buffer, received});
  if (!request.message || !svc::IsRequest(request.message->kind)) {
    const char* reason = request.error == svc::FrameError::TooLarge ? svc::texts::kRefusedTooLarge
                         : request.message || request.error == svc::FrameError::UnknownKind
                             ? svc::texts::kRefusedUnknown
                             : svc::texts::kRefusedMalformed;
    log_(FormatMessageText(svc::texts::kLogRefused, {reason}));
    return;
  }
  if (request.message->kind == svc::MessageKind::LastOutcome) {
    if (!WriteMessage(pipe, svc::OutcomeMessage(broker_.LastOutcome()), stop)) return;
  } else {
    auto subscriber = std::make_shared<svc::Subscriber>();
    if (broker_.Request(subscriber, now_()) == svc::Admission::RateLimited) {
      if (!WriteMessage(pipe, svc::OutcomeMessage(broker_.LastOutcome()), stop)) return;
    } else {
      auto quietSince = std::chrono::steady_clock::now();
      for (;;) {
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
        const auto message = subscriber->Next(std::chrono::milliseconds(500));
        if (!message) {
          if (std::chrono::steady_clock::now() - quietSince > kQuietLimit) return;
          continue;
        }
        quietSince = std::chrono::steady_clock::now();
        if (!WriteMessage(pipe, *message, stop)) return;  // the client is gone
        if (message->kind == svc::MessageKind::Outcome) break;
      }
    }
  }
  // Disconnecting throws away what the client has not read yet: wait until it
  // has read the outcome and closed its end.
  overlapped.Fresh();
  started = ReadFile(pipe, buffer, sizeof buffer, nullptr, &o);
  Finish(pipe, o, started, received, stop, kClientIoTimeoutMs);
}

void PipeServer::Stop() {
  if (stopEvent_) SetEvent(stopEvent_.get());
  if (listener_.joinable()) listener_.join();
  std::vector<Client> clients;
  {
    const std::lock_guard lock(clientsMutex_);
    clients.swap(clients_);
  }
  for (Client& client : clients) client.thread.join();
}

}  // namespace zeto::win
