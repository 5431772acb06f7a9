#include "service/pipe_server_win.h"

#include <sddl.h>

#include <array>
#include <chrono>
#include <optional>
#include <system_error>

#include "service/event_log_win.h"
#include "service/pipe_io_win.h"
#include "service/pipe_protocol.h"
#include "service/service_sid.h"
#include "service/texts.h"
#include "support/text_win.h"

namespace zeto::win {

namespace {

// SYSTEM, Administrators and the service itself (its own SID, not
// LocalService, which other services share) full access; interactive users
// read and write data, but may not create an instance of the pipe (no
// FILE_CREATE_PIPE_INSTANCE): nobody else can pose as the service once it
// holds the name.
std::wstring PipeSddl() {
  return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + Wide(svc::ServiceSid(svc::texts::kServiceName)) +
         L")(A;;0x12018b;;;IU)";
}
// A client has this long to send its request: the program sends it at once,
// so a connection that stays silent only holds a place.
constexpr DWORD kRequestTimeoutMs = 2000;
// ... and this long to take each answer.
constexpr DWORD kClientIoTimeoutMs = 5000;
// Instances waiting for a client at any time: several programs (or the same
// one twice) connecting at once do not get "pipe busy".
constexpr std::size_t kListeningInstances = 4;
// How often the listener writes the summaries of refusals that are due.
constexpr DWORD kSummaryCheckMs = 1000;
// A synchronisation that sends nothing for this long is not waited for.
constexpr auto kQuietLimit = std::chrono::seconds(90);

bool WriteMessage(HANDLE pipe, const svc::Message& message, HANDLE stop) {
  const std::string frame = svc::EncodeFrame(message);
  return WritePipe(pipe, frame.data(), static_cast<DWORD>(frame.size()), kClientIoTimeoutMs, stop) == PipeIo::Done;
}

}  // namespace

struct PipeServer::Listening {
  UniqueFileHandle pipe;
  OverlappedIo connect;
  bool pending = false;  // a ConnectNamedPipe waits for a client
};

PipeServer::PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log,
                       std::function<svc::Seconds()> now, svc::EventSink& events)
    : broker_(broker), log_(std::move(log)), now_(std::move(now)), events_(events) {}

PipeServer::PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log,
                       std::function<svc::Seconds()> now)
    : broker_(broker),
      log_(std::move(log)),
      now_(std::move(now)),
      ownEvents_(OpenServiceEvents()),
      events_(*ownEvents_) {}

PipeServer::~PipeServer() { Stop(); }

bool PipeServer::Start() {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PipeSddl().c_str(), SDDL_REVISION_1, security_.put(),
                                                            nullptr)) {
    return false;
  }
  stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent_) return false;
  listener_ = std::thread([this] { Listen(); });
  return true;
}

UniqueFileHandle PipeServer::CreateInstance(bool first) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security_.get(), FALSE};
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return UniqueFileHandle(CreateNamedPipeW(svc::kPipeName, openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                           svc::kMaxFrameBytes, svc::kMaxFrameBytes, 0, &attributes));
}

void PipeServer::LogRefusal(svc::Refusal kind) {
  for (const std::string& line : refusals_.Refused(kind, now_())) log_(line);
}

// Tells the event log who holds the pipe's name, where the system says: a
// client connection to the holder's instance names the holder's process. The
// connection allows the holder no impersonation (anonymous level) and sends
// nothing; a holder that admits no client stays unnamed.
void PipeServer::ReportNameTaken() {
  std::optional<std::uint32_t> processId;
  std::string program;
  const UniqueFileHandle pipe(CreateFileW(svc::kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  ULONG holder = 0;
  if (pipe && GetNamedPipeServerProcessId(pipe.get(), &holder)) {
    processId = holder;
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, holder));
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process && QueryFullProcessImageNameW(process.get(), 0, path, &length)) program = Utf8({path, length});
  }
  events_.Report(svc::PipeNameTakenEvent(Utf8(svc::kPipeName), processId, program, svc::kClaimRetrySeconds));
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

void PipeServer::Listen() {
  UniqueFileHandle first;
  // Like the log, the event log hears of a holder once while it holds the name.
  bool taken = false;
  const auto create = [this, &first, &taken] {
    first = CreateInstance(true);
    if (first) return svc::CreateResult::Created;
    // Windows refuses the first instance with "access denied" while another
    // process holds the name; Wine ignores that flag and says "busy" when the
    // holder allows no more instances.
    const DWORD error = GetLastError();
    const svc::CreateResult result = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
                                         ? svc::CreateResult::NameTaken
                                         : svc::CreateResult::Failed;
    if (result == svc::CreateResult::NameTaken && !taken) ReportNameTaken();
    taken = result == svc::CreateResult::NameTaken;
    return result;
  };
  const auto wait = [this](std::int64_t seconds) {
    return WaitForSingleObject(stopEvent_.get(), static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0;
  };
  if (svc::ClaimFirstInstance(create, wait, log_)) Listen(std::move(first));
}

// Starts waiting for a client on the slot's instance (making one if needed);
// true when a client is connected already.
bool PipeServer::StartConnect(Listening& slot) {
  if (!slot.pipe) slot.pipe = CreateInstance(false);
  if (!slot.pipe) return false;  // tried again at the next round
  const BOOL connected = ConnectNamedPipe(slot.pipe.get(), &slot.connect.Fresh());
  const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
  if (connected || error == ERROR_PIPE_CONNECTED) return true;
  if (error == ERROR_IO_PENDING) {
    slot.pending = true;
  } else {
    slot.pipe.reset();  // a client that came and went at once: a fresh instance
  }
  return false;
}

void PipeServer::Accept(Listening& slot) {
  ULONG processId = 0;
  // Where the system cannot tell, such clients share one process's share.
  if (!GetNamedPipeClientProcessId(slot.pipe.get(), &processId)) processId = 0;
  const svc::ConnectionAdmission admission = limits_.Admit(processId);
  if (admission != svc::ConnectionAdmission::Admitted) {
    LogRefusal(admission == svc::ConnectionAdmission::TooManyOfProcess ? svc::Refusal::TooManyOfProcess
                                                             : svc::Refusal::TooManyInAll);
    DisconnectNamedPipe(slot.pipe.get());  // the instance waits for the next client
    return;
  }
  ReapEndedClients();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const HANDLE pipe = slot.pipe.release();  // the client's thread owns it from here on
  try {
    const std::lock_guard lock(clientsMutex_);
    clients_.push_back({std::thread([this, ended, processId, pipe] {
                          const UniqueFileHandle client(pipe);
                          Serve(pipe);
                          DisconnectNamedPipe(pipe);
                          limits_.Release(processId);
                          ended->store(true);
                        }),
                        ended});
  } catch (const std::system_error&) {
    // No thread for it: the client is turned away, the instance kept.
    limits_.Release(processId);
    DisconnectNamedPipe(pipe);
    slot.pipe.reset(pipe);
  }
}

void PipeServer::Listen(UniqueFileHandle first) {
  std::array<Listening, kListeningInstances> slots;
  slots[0].pipe = std::move(first);
  for (;;) {
    for (Listening& slot : slots) {
      while (!slot.pending && StartConnect(slot)) Accept(slot);
    }
    HANDLE events[kListeningInstances + 1] = {stopEvent_.get()};
    Listening* waiting[kListeningInstances] = {};
    DWORD count = 1;
    for (Listening& slot : slots) {
      if (!slot.pending) continue;
      waiting[count - 1] = &slot;
      events[count++] = slot.connect.Event();
    }
    const DWORD which = WaitForMultipleObjects(count, events, FALSE, kSummaryCheckMs);
    for (const std::string& line : refusals_.Due(now_())) log_(line);
    if (which == WAIT_OBJECT_0) break;
    if (which <= WAIT_OBJECT_0 || which >= WAIT_OBJECT_0 + count) continue;
    Listening& slot = *waiting[which - WAIT_OBJECT_0 - 1];
    slot.pending = false;
    DWORD unused = 0;
    if (GetOverlappedResult(slot.pipe.get(), &slot.connect.Data(), &unused, FALSE)) {
      Accept(slot);
    } else {
      DisconnectNamedPipe(slot.pipe.get());
    }
  }
  for (Listening& slot : slots) {
    if (!slot.pending) continue;
    CancelIo(slot.pipe.get());
    DWORD unused = 0;
    GetOverlappedResult(slot.pipe.get(), &slot.connect.Data(), &unused, TRUE);
  }
}

void PipeServer::Serve(HANDLE pipe) {
  HANDLE stop = stopEvent_.get();
  // One byte more than the largest frame: a longer message cannot be mistaken
  // for a complete one.
  char buffer[svc::kMaxFrameBytes + 1];
  DWORD received = 0;
  const PipeIo io = ReadPipe(pipe, buffer, sizeof buffer, received, kRequestTimeoutMs, stop);
  if (io == PipeIo::TimedOut) LogRefusal(svc::Refusal::Silent);
  const bool tooLong = io == PipeIo::Failed && GetLastError() == ERROR_MORE_DATA;
  if (io != PipeIo::Done && !tooLong) return;
  const svc::DecodedFrame request =
      tooLong ? svc::DecodedFrame{std::nullopt, svc::FrameError::TooLarge} : svc::DecodeFrame({buffer, received});
  if (!request.message || !svc::IsRequest(request.message->kind)) {
    LogRefusal(request.error == svc::FrameError::TooLarge ? svc::Refusal::TooLarge
               : request.message || request.error == svc::FrameError::UnknownKind ? svc::Refusal::Unknown
                                                                                  : svc::Refusal::Malformed);
    return;
  }
  // A synchronisation request joins or starts a run and gets its statuses and
  // outcome; asked for the last outcome, or too soon after a run, the client
  // gets the last outcome alone.
  auto subscriber = std::make_shared<svc::Subscriber>();
  // Answered in the request's version: an older tray program of one user may
  // talk to a newer service.
  const char version = request.message->version;
  const bool streams = request.message->kind == svc::MessageKind::SyncNow &&
                       broker_.Request(subscriber, now_()) != svc::Admission::RateLimited;
  if (!streams) {
    if (!WriteMessage(pipe, svc::ForVersion(svc::OutcomeMessage(broker_.LastOutcome()), version), stop)) return;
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
      if (!WriteMessage(pipe, svc::ForVersion(*message, version), stop)) return;  // the client is gone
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
