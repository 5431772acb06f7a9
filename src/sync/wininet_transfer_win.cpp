#include "sync/wininet_transfer_win.h"

#include <windows.h>
// wininet.h needs windows.h first.
#include <wininet.h>

#include <algorithm>
#include <string>
#include <utility>

#include "support/clock_win.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"
#include "sync/transfer_texts.h"

// Why a worker thread with blocking calls, and why it is left to end by itself
// when its request is cancelled: under Wine 8, InternetCloseHandle on a request
// handle does not end a blocking HttpSendRequest or InternetReadFile on another
// thread. Measured against a server that accepts and never answers: the handle
// closed after 1 s, HttpSendRequest returned 12030 only at the 60 s receive
// time-out; a read of a trickling body went on the same way. The asynchronous
// form does no better (its pending work runs on WinINet's own threads and ends
// without a final callback), and it calls back after the handles are closed,
// which needs state that outlives every object. So each request runs here, on
// a thread of the ThreadedTransfer that alone owns its handles; a cancel only
// tells it that nobody listens any more (`cancelled`, seen between the calls
// and the pieces of the body), and the thread ends at WinINet's time-out at
// the latest.

namespace zeto::sync {

namespace {

struct InternetHandleTraits {
  using type = HINTERNET;
  static type invalid() noexcept { return nullptr; }
  static void close(type handle) noexcept { InternetCloseHandle(handle); }
};
using UniqueInternetHandle = win::UniqueHandle<InternetHandleTraits>;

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

// The round trip is taken from "request sent" to the end of the body. "Request
// sent" brackets the exchange more tightly than the HttpSendRequest call:
// measured under Wine 8 through a relay that delays each way, it came 1 to
// 7 ms after the call began (the connection is made first; a proxy's 407
// repeats the request), "response received" 0.1 to 0.3 ms before the call
// returned; with 100 ms each way the clock was left 2 ms off, with 20/180 ms
// 81 ms (half the asymmetry, the physical limit). The call returns with the
// headers, though, and the time is in the body: the reply is complete when
// its last piece has been read (ReadBody).
// Runs on the fetch's thread, inside the WinINet calls it makes; `context`
// is the fetch's FetchProgress, which outlives its handles.
void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* progress = reinterpret_cast<FetchProgress*>(context);
  if (progress != nullptr) progress->Report(StateOfStatus(status), win::PerformanceCounterMicroseconds());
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

// The reply's Retry-After header, empty when it had none.
std::string RetryAfterHeader(HINTERNET request) {
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  if (!HttpQueryInfoW(request, HTTP_QUERY_RETRY_AFTER, value, &size, nullptr)) return {};
  return win::Utf8(std::wstring_view(value, size / sizeof(wchar_t)));
}

TransferResult ReadBody(HINTERNET request, int httpStatus, const std::atomic<bool>& cancelled, ExchangeTiming& timing) {
  TransferResult result;
  result.ok = true;
  result.httpStatus = httpStatus;
  const bool read = ReadReplyBody(
      result, cancelled,
      [request](char* buffer, std::size_t size) -> long {
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request, &available, 0, 0)) return -1;
        DWORD read = 0;
        if (available > 0 &&
            !InternetReadFile(request, buffer, static_cast<DWORD>(std::min<std::size_t>(available, size)), &read)) {
          return -1;
        }
        return static_cast<long>(read);
      },
      [&timing] { timing.BodyPieceRead(win::PerformanceCounterMicroseconds()); });
  if (!read) return Failure(GetLastError());
  result.retryAfter = RetryAfterHeader(request);
  return result;
}

}  // namespace

// The whole request, with blocking calls. The handles are closed on the way
// out, which reports the closing states ahead of the end.
TransferResult WinInetFetch(const TransferRequest& request, const std::atomic<bool>& cancelled,
                            const std::function<void(int state)>& onState, ExchangeTiming& timing) {
  FetchProgress progress{onState, timing};
  const bool viaProxy = !request.proxy.empty();
  const std::wstring proxy = win::Wide(request.proxy);
  UniqueInternetHandle session(InternetOpenW(kUserAgent,
                                             viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                             viaProxy ? proxy.c_str() : nullptr, nullptr, 0));
  if (!session) return Failure(GetLastError());
  if (InternetSetStatusCallbackW(session.get(), StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
    return Failure(GetLastError());
  }
  const auto context = reinterpret_cast<DWORD_PTR>(&progress);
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

  if (cancelled.load()) return {};
  const std::int64_t callStartedAt = win::PerformanceCounterMicroseconds();
  if (!HttpSendRequestW(http.get(), nullptr, 0, nullptr, 0)) return Failure(GetLastError());
  timing.BracketedByCall(callStartedAt, win::PerformanceCounterMicroseconds());
  // A server that accepts and closes without a word leaves status 0 behind.
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(http.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status == 0) {
    return Failure(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  // The body is read whatever the status: error pages are replies too.
  return ReadBody(http.get(), static_cast<int>(status), cancelled, timing);
}

std::unique_ptr<ThreadedTransfer> MakeWinInetTransfer(ThreadedTransfer::Post post, MonotonicClock& clock) {
  return std::make_unique<ThreadedTransfer>(ThreadedTransfer::Host{.fetch = WinInetFetch,
                                                                   .post = std::move(post),
                                                                   .clock = clock,
                                                                   .timedOut = Failure(ERROR_INTERNET_TIMEOUT),
                                                                   .noThread = Failure(ERROR_NOT_ENOUGH_MEMORY)});
}

}  // namespace zeto::sync
