#include "sync/wininet_transfer_win.h"

#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "support/clock_win.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"
#include "sync/time_server.h"
#include "sync/transfer_texts.h"

// Why a worker thread with blocking calls, and why it is left to end by itself
// when its request is cancelled: under Wine 8, InternetCloseHandle on a request
// handle does not end a blocking HttpSendRequest or InternetReadFile on another
// thread. Measured against a server that accepts and never answers: the handle
// closed after 1 s, HttpSendRequest returned 12030 only at the 60 s receive
// time-out; a read of a trickling body went on the same way. The asynchronous
// form does no better (its pending work runs on WinINet's own threads and ends
// without a final callback), and it calls back after the handles are closed,
// which needs state that outlives every object. So each request gets a thread
// that alone owns its handles and its job; Cancel only tells it that nobody
// listens any more, and the thread ends at WinINet's time-out at the latest.
// Nothing it touches belongs to the transfer object, so it may outlive it.

namespace zeto::sync {

struct WinInetJob {
  HWND window = nullptr;  // posted to; gone when the transfer object is
  std::uint32_t id = 0;   // tells this job's messages from those of older ones
  TransferRequest request;
  std::atomic<bool> cancelled{false};
  ExchangeTiming timing;  // the worker's, in PerformanceCounterMicroseconds
  // The worker's until `finished` is set, then the user-interface thread's.
  TransferResult result;
  std::atomic<bool> finished{false};
};

namespace {

struct InternetHandleTraits {
  using type = HINTERNET;
  static type invalid() noexcept { return nullptr; }
  static void close(type handle) noexcept { InternetCloseHandle(handle); }
};
using UniqueInternetHandle = win::UniqueHandle<InternetHandleTraits>;

constexpr const wchar_t* kWindowClass = L"ZetoTransferEvents";
constexpr UINT kStateMessage = WM_APP + 1;     // wParam job id, lParam state
constexpr UINT kFinishedMessage = WM_APP + 2;  // wParam job id
constexpr UINT_PTR kWatchdogTimer = 1;

constexpr const wchar_t* kUserAgent = L"ZETO/3.7";
// Longer than the watchdog (45 s), which thus always ends a hanging request
// (12002): at 30 s WinINet's own time-out raced with the ticker, which gives
// up on a request after 30 ticks and expects the transfer to go on. It also
// bounds the life of a cancelled request's thread.
constexpr DWORD kWinInetTimeoutMs = 60000;
// No redirect is followed: the time service never sends one, and a server
// that redirects to itself would otherwise be asked without end.
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT;

int StateOfStatus(DWORD status) {
  switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME:
      return kStateResolving;
    case INTERNET_STATUS_NAME_RESOLVED:
      return kStateResolved;
    case INTERNET_STATUS_CONNECTING_TO_SERVER:
      return kStateConnecting;
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
      return kStateConnected;
    case INTERNET_STATUS_SENDING_REQUEST:
      return kStateRequesting;
    case INTERNET_STATUS_REQUEST_SENT:
      return kStateRequestSent;
    case INTERNET_STATUS_RECEIVING_RESPONSE:
      return kStateReceiving;
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      return kStateResponseReceived;
    case INTERNET_STATUS_CLOSING_CONNECTION:
      return kStateDisconnecting;
    case INTERNET_STATUS_CONNECTION_CLOSED:
      return kStateDisconnected;
    default:
      return kStateNone;
  }
}

// The round trip is taken from "request sent" to "response received": these
// states bracket the exchange more tightly than the HttpSendRequest call.
// Measured under Wine 8 through a relay that delays each way: "request sent"
// came 1 to 7 ms after the call began (the connection is made first; a
// proxy's 407 repeats the request), "response received" 0.1 to 0.3 ms before
// the call returned; with 100 ms each way the clock was left 2 ms off, with
// 20/180 ms 81 ms (half the asymmetry, the physical limit).
// Runs on the job's worker thread, inside the WinINet calls it makes.
void NoteTiming(WinInetJob& job, DWORD status) {
  if (status == INTERNET_STATUS_REQUEST_SENT) job.timing.RequestSent(win::PerformanceCounterMicroseconds());
  if (status == INTERNET_STATUS_RESPONSE_RECEIVED) job.timing.ResponseReceived(win::PerformanceCounterMicroseconds());
}

// Runs on the job's worker thread, inside the WinINet calls it makes.
void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* job = reinterpret_cast<WinInetJob*>(context);
  if (job != nullptr) NoteTiming(*job, status);
  const int state = StateOfStatus(status);
  if (job == nullptr || state == kStateNone || job->cancelled.load()) return;
  // A state that finds the queue full is dropped: the next one shows.
  PostMessageW(job->window, kStateMessage, job->id, state);
}

TransferResult Failure(DWORD error) {
  if (error == ERROR_SUCCESS) error = ERROR_INTERNET_INTERNAL_ERROR;
  TransferResult result;
  result.errorNumber = static_cast<long>(error);
  result.errorText = texts::TransferErrorText(
      result.errorNumber, win::ErrorMessageText(GetModuleHandleW(L"wininet.dll"), error), "WinINet");
  result.certificateRejected = texts::IsCertificateError(result.errorNumber);
  return result;
}

// WinINet's own time-outs; Wine only honours them on connect and request handles.
void SetTimeouts(HINTERNET handle) {
  DWORD milliseconds = kWinInetTimeoutMs;
  for (DWORD option :
       {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    InternetSetOptionW(handle, option, &milliseconds, sizeof milliseconds);
  }
}

bool SetSecretOption(HINTERNET handle, DWORD option, const std::string& utf8) {
  std::wstring value = win::Wide(utf8);
  const bool ok = InternetSetOptionW(handle, option, value.data(), static_cast<DWORD>(value.size() + 1)) != FALSE;
  const DWORD error = GetLastError();
  SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  SetLastError(error);
  return ok;
}

TransferResult ReadBody(WinInetJob& job, HINTERNET request, int httpStatus) {
  TransferResult result;
  result.ok = true;
  result.httpStatus = httpStatus;
  const bool read = ReadReplyBody(result, job.cancelled, [request](char* buffer, std::size_t size) -> long {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) return -1;
    DWORD read = 0;
    if (available > 0 &&
        !InternetReadFile(request, buffer, static_cast<DWORD>(std::min<std::size_t>(available, size)), &read)) {
      return -1;
    }
    return static_cast<long>(read);
  });
  return read ? result : Failure(GetLastError());
}

// The whole request, with blocking calls. The handles are closed on the way
// out, which reports the closing states ahead of the end.
TransferResult Fetch(WinInetJob& job) {
  const TransferRequest& request = job.request;
  const bool viaProxy = !request.proxy.empty();
  const std::wstring proxy = win::Wide(request.proxy);
  UniqueInternetHandle session(InternetOpenW(kUserAgent,
                                             viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                             viaProxy ? proxy.c_str() : nullptr, nullptr, 0));
  if (!session) return Failure(GetLastError());
  if (InternetSetStatusCallbackW(session.get(), StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
    return Failure(GetLastError());
  }
  const auto context = reinterpret_cast<DWORD_PTR>(&job);
  UniqueInternetHandle connection(InternetConnectW(session.get(), win::Wide(request.host).c_str(),
                                                   static_cast<INTERNET_PORT>(request.port), nullptr, nullptr,
                                                   INTERNET_SERVICE_HTTP, 0, context));
  if (!connection) return Failure(GetLastError());
  SetTimeouts(connection.get());
  // Only the validity dates of the certificate are not checked: with a clock
  // that is years off, every certificate looks expired or not yet valid, and
  // the clock could never correct itself. Chain and name still decide.
  const DWORD flags =
      kRequestFlags | (request.secure ? INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID : 0);
  UniqueInternetHandle http(HttpOpenRequestW(connection.get(), L"GET", win::Wide(request.path).c_str(), nullptr,
                                             nullptr, nullptr, flags, context));
  if (!http) return Failure(GetLastError());
  SetTimeouts(http.get());

  // Set on the request handle: Wine rejects the proxy login on the session
  // handle. Wine answers the proxy's 407 itself, with the login as Basic.
  if (viaProxy && (!request.login.empty() || !request.password.empty())) {
    if (!SetSecretOption(http.get(), INTERNET_OPTION_PROXY_USERNAME, request.login) ||
        !SetSecretOption(http.get(), INTERNET_OPTION_PROXY_PASSWORD, request.password)) {
      return Failure(GetLastError());
    }
  }

  if (job.cancelled.load()) return {};
  const std::int64_t callStartedAt = win::PerformanceCounterMicroseconds();
  if (!HttpSendRequestW(http.get(), nullptr, 0, nullptr, 0)) return Failure(GetLastError());
  job.timing.BracketedByCall(callStartedAt, win::PerformanceCounterMicroseconds());
  // A server that accepts and closes without a word leaves status 0 behind.
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(http.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status == 0) {
    return Failure(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  // The body is read whatever the status: error pages are replies too.
  return ReadBody(job, http.get(), static_cast<int>(status));
}

void RunJob(std::shared_ptr<WinInetJob> job) {
  TransferResult result = Fetch(*job);
  job->timing.CopyTo(result);
  WipeText(job->request.password);
  job->result = std::move(result);
  job->finished.store(true);
  // The end must arrive: when the queue is full, wait for room. A window
  // that is gone (the program ends) takes nothing.
  for (int attempt = 0; attempt < 500 && !job->cancelled.load(); ++attempt) {
    if (PostMessageW(job->window, kFinishedMessage, job->id, 0)) return;
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return;
    Sleep(10);
  }
}

}  // namespace

WinInetTransfer::WinInetTransfer(std::chrono::seconds watchdog) : watchdog_(watchdog) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  win::RegisterBoundWindowClass<WinInetTransfer>(instance, kWindowClass, nullptr);
  CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

WinInetTransfer::~WinInetTransfer() {
  Cancel();
  if (window_) DestroyWindow(window_);
}

void WinInetTransfer::Start(const TransferRequest& request) {
  Cancel();
  if (window_ == nullptr) return;  // nothing could report; the ticker gives the request up
  auto job = std::make_shared<WinInetJob>();
  job->window = window_;
  if (++lastJobId_ == 0) ++lastJobId_;
  job->id = lastJobId_;
  job->request = request;
  job_ = job;
  startedAt_ = std::chrono::steady_clock::now();
  SetTimer(window_, kWatchdogTimer, static_cast<UINT>(std::chrono::milliseconds(watchdog_).count()), nullptr);
  try {
    std::thread(RunJob, job).detach();
  } catch (const std::system_error&) {
    job->result = Failure(ERROR_NOT_ENOUGH_MEMORY);
    job->finished.store(true);
    PostMessageW(window_, kFinishedMessage, job->id, 0);
  }
}

void WinInetTransfer::Cancel() {
  if (std::shared_ptr<WinInetJob> job = TakeJob()) job->cancelled.store(true);
}

std::shared_ptr<WinInetJob> WinInetTransfer::TakeJob() {
  if (job_ && window_) KillTimer(window_, kWatchdogTimer);
  return std::exchange(job_, nullptr);
}

LRESULT WinInetTransfer::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kStateMessage:
      OnState(static_cast<std::uint32_t>(wParam), static_cast<int>(lParam));
      return 0;
    case kFinishedMessage:
      OnFinished(static_cast<std::uint32_t>(wParam));
      return 0;
    case WM_TIMER:
      if (wParam != kWatchdogTimer) break;
      if (job_) EndWithTimeout();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

bool WinInetTransfer::WatchdogExpired() const { return std::chrono::steady_clock::now() - startedAt_ >= watchdog_; }

void WinInetTransfer::OnState(std::uint32_t jobId, int state) {
  if (!job_ || job_->id != jobId) return;  // cancelled or replaced
  // The watchdog's timer is not delivered while posted states keep coming.
  if (WatchdogExpired()) {
    EndWithTimeout();
    return;
  }
  ReportState(state);
}

void WinInetTransfer::OnFinished(std::uint32_t jobId) {
  if (!job_ || job_->id != jobId || !job_->finished.load()) return;
  // Idle before reporting: the handler may start the next request.
  const std::shared_ptr<WinInetJob> job = TakeJob();
  ReportCompletion(job->result);
}

void WinInetTransfer::EndWithTimeout() {
  const std::shared_ptr<WinInetJob> job = TakeJob();
  job->cancelled.store(true);
  ReportCompletion(Failure(ERROR_INTERNET_TIMEOUT));
}

}  // namespace zeto::sync
