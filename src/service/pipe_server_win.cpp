#include "service/pipe_server_win.h"

#include <sddl.h>

#include <chrono>

#include "service/pipe_io_win.h"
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

bool WriteMessage(HANDLE pipe, const svc::Message& message, HANDLE stop) {
  const std::string frame = svc::EncodeFrame(message);
  return WritePipe(pipe, frame.data(), static_cast<DWORD>(frame.size()), kClientIoTimeoutMs, stop) == PipeIo::Done;
}

}  // namespace

PipeServer::PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log,
                       std::function<svc::Seconds()> now)
    : broker_(broker), log_(std::move(log)), now_(std::move(now)) {}

PipeServer::~PipeServer() { Stop(); }

bool PipeServer::Start() {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1, security_.put(), nullptr)) {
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
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security_.get(), FALSE};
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
  OverlappedIo connect;
  while (pipe) {
    DWORD unused = 0;
    const BOOL started = ConnectNamedPipe(pipe.get(), &connect.Fresh());
    PipeIo io = PipeIo::Done;
    if (!started && GetLastError() != ERROR_PIPE_CONNECTED) {
      io = connect.Wait(pipe.get(), started, unused, INFINITE, stopEvent_.get());
    }
    if (io == PipeIo::Stopped) return;
    ReapEndedClients();
    if (io == PipeIo::Done) {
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
  DWORD received = 0;
  const PipeIo io = ReadPipe(pipe, buffer, sizeof buffer, received, kClientIoTimeoutMs, stop);
  const bool tooLong = io == PipeIo::Failed && GetLastError() == ERROR_MORE_DATA;
  if (io != PipeIo::Done && !tooLong) return;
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
  // A synchronisation request joins or starts a run and gets its statuses and
  // outcome; asked for the last outcome, or too soon after a run, the client
  // gets the last outcome alone.
  auto subscriber = std::make_shared<svc::Subscriber>();
  const bool streams = request.message->kind == svc::MessageKind::SyncNow &&
                       broker_.Request(subscriber, now_()) != svc::Admission::RateLimited;
  if (!streams) {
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
  // Disconnecting throws away what the client has not read yet: wait until it
  // has read the outcome and closed its end.
  ReadPipe(pipe, buffer, sizeof buffer, received, kClientIoTimeoutMs, stop);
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
