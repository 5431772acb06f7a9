#include "service/winhttp_transfer_win.h"

#include <windows.h>
// winhttp.h needs windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/clock_win.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"
#include "sync/time_server.h"
#include "sync/transfer_texts.h"

// Why a detached worker thread per request: a cancelled request must not hold
// up the synchronisation thread, and nothing the worker touches belongs to
// the transfer object (it owns its handles and its job; it reaches the event
// loop only through the outbox, which the object closes when it goes), so it
// may end after it. WinHTTP's own time-outs bound its life.

namespace zeto::win {

struct WinHttpOutbox : std::enable_shared_from_this<WinHttpOutbox> {
  std::mutex mutex;
  WinHttpTransfer::Post post;
  WinHttpTransfer* owner = nullptr;  // null once the transfer is gone

  // Any thread: `work` runs later on the event loop's thread, and only while
  // the transfer still exists. The posted call holds the outbox itself: the
  // transfer and the worker may both be gone by the time it runs.
  void Send(std::function<void(WinHttpTransfer&)> work) {
    const std::lock_guard lock(mutex);
    if (owner == nullptr) return;
    post([self = shared_from_this(), work = std::move(work)] {
      WinHttpTransfer* target = nullptr;
      {
        const std::lock_guard inner(self->mutex);
        target = self->owner;
      }
      if (target) work(*target);
    });
  }
  void Close() {
    const std::lock_guard lock(mutex);
    owner = nullptr;
  }
};

struct WinHttpJob {
  std::uint32_t id = 0;  // tells this request's events from those of older ones
  sync::TransferRequest request;
  std::shared_ptr<WinHttpOutbox> outbox;
  std::atomic<bool> cancelled{false};
  sync::ExchangeTiming timing;  // the worker's, in PerformanceCounterMicroseconds
};

namespace {

constexpr const wchar_t* kUserAgent = L"ZETO-Dienst/3.7";
// Resolve, connect, send and receive each. The session gives up on a request
// after 30 seconds and the service's watchdog cancels it after 45: this only
// bounds how long a worker thread of an abandoned request lives.
constexpr int kWinHttpTimeoutMs = 60000;

int StateOfStatus(DWORD status) {
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
      return sync::kStateResolving;
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
      return sync::kStateResolved;
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      return sync::kStateConnecting;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      return sync::kStateConnected;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      return sync::kStateRequesting;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      return sync::kStateRequestSent;
    case WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE:
      return sync::kStateReceiving;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      return sync::kStateResponseReceived;
    case WINHTTP_CALLBACK_STATUS_CLOSING_CONNECTION:
      return sync::kStateDisconnecting;
    case WINHTTP_CALLBACK_STATUS_CONNECTION_CLOSED:
      return sync::kStateDisconnected;
    default:
      return sync::kStateNone;
  }
}

struct WinHttpHandleTraits {
  using type = HINTERNET;
  static type invalid() noexcept { return nullptr; }
  static void close(type handle) noexcept { WinHttpCloseHandle(handle); }
};
using UniqueWinHttpHandle = UniqueHandle<WinHttpHandleTraits>;

// Runs on the job's worker thread, inside the WinHTTP calls it makes.
void NoteTiming(WinHttpJob& job, DWORD status) {
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) job.timing.RequestSent(PerformanceCounterMicroseconds());
  if (status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED)
    job.timing.ResponseReceived(PerformanceCounterMicroseconds());
}

// Runs on the job's worker thread, inside the WinHTTP calls it makes.
void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* job = reinterpret_cast<WinHttpJob*>(context);
  if (job != nullptr) NoteTiming(*job, status);
  const int state = StateOfStatus(status);
  if (job == nullptr || state == sync::kStateNone || job->cancelled.load()) return;
  const std::uint32_t id = job->id;
  job->outbox->Send([id, state](WinHttpTransfer& transfer) { transfer.OnState(id, state); });
}

sync::TransferResult Failure(DWORD error) {
  if (error == ERROR_SUCCESS) error = ERROR_WINHTTP_INTERNAL_ERROR;
  sync::TransferResult result;
  result.errorNumber = static_cast<long>(error);
  result.errorText = sync::texts::TransferErrorText(
      result.errorNumber, ErrorMessageText(GetModuleHandleW(L"winhttp.dll"), error), "WinHTTP");
  // WinHTTP numbers its certificate refusals as WinINet does, and adds a general one.
  result.certificateRejected =
      sync::texts::IsCertificateError(result.errorNumber) || error == ERROR_WINHTTP_SECURE_FAILURE;
  return result;
}

int StatusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}

// Sets the proxy login as Basic, whichever scheme the proxy offered first:
// the time service's proxies are configured by an administrator.
bool SetProxyLogin(HINTERNET request, const sync::TransferRequest& wanted) {
  std::wstring login = Wide(wanted.login);
  std::wstring password = Wide(wanted.password);
  const bool ok = WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, login.c_str(),
                                        password.c_str(), nullptr) != FALSE;
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  return ok;
}

sync::TransferResult ReadBody(WinHttpJob& job, HINTERNET request, int httpStatus) {
  sync::TransferResult result;
  result.ok = true;
  result.httpStatus = httpStatus;
  const bool read = sync::ReadReplyBody(result, job.cancelled, [request](char* buffer, std::size_t size) -> long {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return -1;
    DWORD read = 0;
    if (available > 0 &&
        !WinHttpReadData(request, buffer, static_cast<DWORD>(std::min<std::size_t>(available, size)), &read)) {
      return -1;
    }
    return static_cast<long>(read);
  });
  return read ? result : Failure(GetLastError());
}

sync::TransferResult Fetch(WinHttpJob& job) {
  const sync::TransferRequest& wanted = job.request;
  const bool viaProxy = !wanted.proxy.empty();
  const std::wstring proxy = Wide(wanted.proxy);
  // Never the proxy of a user or of WinHTTP's machine default: only the one
  // an administrator set for the service.
  const UniqueWinHttpHandle session(
      WinHttpOpen(kUserAgent, viaProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                  viaProxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Failure(GetLastError());
  WinHttpSetTimeouts(session.get(), kWinHttpTimeoutMs, kWinHttpTimeoutMs, kWinHttpTimeoutMs, kWinHttpTimeoutMs);
  WinHttpSetStatusCallback(session.get(), StatusCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  const UniqueWinHttpHandle connection(
      WinHttpConnect(session.get(), Wide(wanted.host).c_str(), static_cast<INTERNET_PORT>(wanted.port), 0));
  if (!connection) return Failure(GetLastError());
  const UniqueWinHttpHandle request(WinHttpOpenRequest(
      connection.get(), L"GET", Wide(wanted.path).c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_REFRESH | (wanted.secure ? WINHTTP_FLAG_SECURE : 0)));
  if (!request) return Failure(GetLastError());
  // No redirect is followed: the time service never sends one.
  DWORD option = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option);
  if (wanted.secure) {
    // Only the validity dates are not checked: with a clock years off every
    // certificate looks expired, and the clock could never correct itself.
    option = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &option, sizeof option);
  }
  const bool login = viaProxy && (!wanted.login.empty() || !wanted.password.empty());
  if (login && !SetProxyLogin(request.get(), wanted)) return Failure(GetLastError());

  const auto context = reinterpret_cast<DWORD_PTR>(&job);
  for (int attempt = 0;; ++attempt) {
    const std::int64_t callStartedAt = PerformanceCounterMicroseconds();
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      return Failure(GetLastError());
    }
    const int status = StatusCode(request.get());
    // A proxy that asks once more for the login gets it once more: some
    // want to be asked before they take it.
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && login && attempt == 0) {
      if (!SetProxyLogin(request.get(), wanted)) return Failure(GetLastError());
      continue;
    }
    // An answer without a status line is no answer.
    if (status == 0) return Failure(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    job.timing.BracketedByCall(callStartedAt, PerformanceCounterMicroseconds());
    sync::TransferResult result = ReadBody(job, request.get(), status);
    job.timing.CopyTo(result);
    return result;
  }
}

}  // namespace

WinHttpTransfer::WinHttpTransfer(Post post) : outbox_(std::make_shared<WinHttpOutbox>()) {
  outbox_->post = std::move(post);
  outbox_->owner = this;
}

WinHttpTransfer::~WinHttpTransfer() {
  Cancel();
  outbox_->Close();
}

void WinHttpTransfer::Start(const sync::TransferRequest& request) {
  Cancel();
  auto job = std::make_shared<WinHttpJob>();
  job->id = ++lastJobId_;
  job->request = request;
  job->outbox = outbox_;
  job_ = job;
  try {
    std::thread([job] {
      sync::TransferResult result = Fetch(*job);
      sync::WipeText(job->request.password);
      if (job->cancelled.load()) return;
      job->outbox->Send(
          [id = job->id, result = std::move(result)](WinHttpTransfer& transfer) { transfer.OnFinished(id, result); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (the process is out of them or of memory): a
    // failed request, reported as the worker would, never a stopped service.
    sync::WipeText(job->request.password);
    outbox_->Send([id = job->id, result = Failure(ERROR_NOT_ENOUGH_MEMORY)](WinHttpTransfer& transfer) {
      transfer.OnFinished(id, result);
    });
  }
}

void WinHttpTransfer::Cancel() {
  if (!job_) return;
  job_->cancelled.store(true);
  job_.reset();
}

void WinHttpTransfer::OnState(std::uint32_t jobId, int state) {
  if (!job_ || job_->id != jobId) return;  // a state of a request that was dropped
  ReportState(state);
}

void WinHttpTransfer::OnFinished(std::uint32_t jobId, const sync::TransferResult& result) {
  if (!job_ || job_->id != jobId) return;
  job_.reset();
  ReportCompletion(result);
}

}  // namespace zeto::win
