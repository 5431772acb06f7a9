#include "service/winhttp_transfer_win.h"

#include <windows.h>
// winhttp.h needs windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "support/clock_win.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"
#include "sync/transfer_texts.h"

// Why a worker thread of the ThreadedTransfer per request: a cancelled request
// must not hold up the synchronisation thread. The thread alone owns the
// handles; WinHTTP's own time-outs bound its life.

namespace zeto::win {

namespace {

constexpr const wchar_t* kUserAgent = L"ZETO-Dienst/3.7";
// Resolve, connect, send and receive each. The session gives up on a request
// and cancels it after 30 seconds, the transfer's watchdog after 45: this only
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

// Runs on the fetch's thread, inside the WinHTTP calls it makes; `context`
// is the fetch's FetchProgress, which outlives its handles. The reply is
// complete only with the end of its body (ReadBody).
void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* progress = reinterpret_cast<sync::FetchProgress*>(context);
  if (progress != nullptr) progress->Report(StateOfStatus(status), PerformanceCounterMicroseconds());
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

// The reply's Retry-After header, empty when it had none.
std::string RetryAfterHeader(HINTERNET request) {
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  return Utf8(std::wstring_view(value, size / sizeof(wchar_t)));
}

sync::TransferResult ReadBody(HINTERNET request, int httpStatus, const std::atomic<bool>& cancelled,
                              sync::ExchangeTiming& timing) {
  sync::TransferResult result;
  result.ok = true;
  result.httpStatus = httpStatus;
  const bool read = sync::ReadReplyBody(
      result, cancelled,
      [request](char* buffer, std::size_t size) -> long {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) return -1;
        DWORD read = 0;
        if (available > 0 &&
            !WinHttpReadData(request, buffer, static_cast<DWORD>(std::min<std::size_t>(available, size)), &read)) {
          return -1;
        }
        return static_cast<long>(read);
      },
      [&timing] { timing.BodyPieceRead(PerformanceCounterMicroseconds()); });
  if (!read) return Failure(GetLastError());
  result.retryAfter = RetryAfterHeader(request);
  return result;
}

}  // namespace

sync::TransferResult WinHttpFetch(const sync::TransferRequest& wanted, const std::atomic<bool>& cancelled,
                                  const std::function<void(int state)>& onState, sync::ExchangeTiming& timing) {
  sync::FetchProgress progress{onState, timing};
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

  if (cancelled.load()) return {};
  const auto context = reinterpret_cast<DWORD_PTR>(&progress);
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
    timing.BracketedByCall(callStartedAt, PerformanceCounterMicroseconds());
    return ReadBody(request.get(), status, cancelled, timing);
  }
}

std::unique_ptr<sync::ThreadedTransfer> MakeWinHttpTransfer(sync::ThreadedTransfer::Post post, MonotonicClock& clock) {
  return std::make_unique<sync::ThreadedTransfer>(
      sync::ThreadedTransfer::Host{.fetch = WinHttpFetch,
                                   .post = std::move(post),
                                   .clock = clock,
                                   .timedOut = Failure(ERROR_WINHTTP_TIMEOUT),
                                   .noThread = Failure(ERROR_NOT_ENOUGH_MEMORY)});
}

}  // namespace zeto::win
