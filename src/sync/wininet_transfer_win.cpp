#include "sync/wininet_transfer_win.h"

#include <wininet.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>

#include "support/text_win.h"
#include "sync/request_url.h"
#include "sync/transfer_texts.h"

namespace zeto::sync {

// Shared between the UI thread and the WinINet worker threads; every field is
// guarded by the registry mutex, except that the UI thread uses `available`,
// `bytesRead` and `buffer` while no read of its own is pending.
struct RequestContext {
  UINT_PTR id = 0;
  HWND window = nullptr;
  UINT message = 0;
  HINTERNET requestHandle = nullptr;  // only compared, never used
  bool dropped = false;               // the UI side wants nothing more of it
  bool ioPending = false;             // WinINet may still write into the fields below
  DWORD completionError = 0;
  DWORD available = 0;
  DWORD bytesRead = 0;
  std::array<char, 8192> buffer{};
};

namespace {

constexpr const wchar_t* kUserAgent = L"ZETO/3.7";
// Longer than the watchdog (45 s), which thus always ends a hanging request
// (12002): at 30 s WinINet's own time-out raced with the ticker, which gives
// up on a request after 30 ticks and expects the transfer to go on.
constexpr DWORD kWinInetTimeoutMs = 60000;
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;

// Posted with lParam beyond the transfer states: an asynchronous WinINet call
// has completed (its error is in RequestContext::completionError).
constexpr LPARAM kEventComplete = 0x100;

// The contexts of live requests by id, the dwContext of their handles.
// Callbacks may arrive after the transfer object is gone (Wine finishes pending
// work after InternetCloseHandle, and its worker threads outlive static
// destructors at exit), so the registry is never destroyed.
struct Registry {
  std::mutex mutex;
  std::map<UINT_PTR, std::shared_ptr<RequestContext>> contexts;
  UINT_PTR lastId = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

int StateOfStatus(DWORD status) {
  switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME: return kStateResolving;
    case INTERNET_STATUS_NAME_RESOLVED: return kStateResolved;
    case INTERNET_STATUS_CONNECTING_TO_SERVER: return kStateConnecting;
    case INTERNET_STATUS_CONNECTED_TO_SERVER: return kStateConnected;
    case INTERNET_STATUS_SENDING_REQUEST: return kStateRequesting;
    case INTERNET_STATUS_REQUEST_SENT: return kStateRequestSent;
    case INTERNET_STATUS_RECEIVING_RESPONSE: return kStateReceiving;
    case INTERNET_STATUS_RESPONSE_RECEIVED: return kStateResponseReceived;
    case INTERNET_STATUS_CLOSING_CONNECTION: return kStateDisconnecting;
    case INTERNET_STATUS_CONNECTION_CLOSED: return kStateDisconnected;
    default: return kStateNone;
  }
}

// Runs on WinINet worker threads, and on the UI thread inside WinINet calls.
void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.contexts.find(context);
  if (it == registry.contexts.end()) return;
  RequestContext& request = *it->second;

  LPARAM event = kStateNone;
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    // Only a zero dwResult means failure: after InternetQueryDataAvailable
    // Wine puts the byte count into dwError.
    const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
    if (result == nullptr || infoLength < sizeof(INTERNET_ASYNC_RESULT)) {
      request.completionError = ERROR_INTERNET_INTERNAL_ERROR;
    } else {
      request.completionError = result->dwResult == 0 ? result->dwError : ERROR_SUCCESS;
    }
    request.ioPending = false;
    event = kEventComplete;
  } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
    // The request object is gone, and with it any read into our buffer.
    if (handle == request.requestHandle) request.ioPending = false;
  } else {
    event = StateOfStatus(status);
  }

  if (event != kStateNone && !request.dropped) PostMessageW(request.window, request.message, request.id, event);
  if (request.dropped && !request.ioPending) registry.contexts.erase(it);
}

void SetIoPending(RequestContext& request, bool pending) {
  std::lock_guard lock(TheRegistry().mutex);
  request.ioPending = pending;
}

template <typename Text>
void Wipe(Text& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(text[0]));
  text.clear();
}

std::string DescribeError(DWORD error) {
  if (const char* text = texts::KnownErrorText(static_cast<long>(error))) return text;
  wchar_t message[512];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     GetModuleHandleW(L"wininet.dll"), error, 0, message, 512, nullptr);
  while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' || message[length - 1] == L' ')) {
    --length;
  }
  if (length == 0) return texts::UnknownErrorText(static_cast<long>(error));
  return win::Utf8(std::wstring(message, length));
}

// WinINet's own time-outs; Wine only honours them on connect and request handles.
void SetTimeouts(HINTERNET handle) {
  DWORD milliseconds = kWinInetTimeoutMs;
  for (DWORD option :
       {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    InternetSetOptionW(handle, option, &milliseconds, sizeof milliseconds);
  }
}

bool SetStringOption(HINTERNET handle, DWORD option, const std::wstring& value) {
  return InternetSetOptionW(handle, option, const_cast<wchar_t*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
}

}  // namespace


WinInetTransfer::WinInetTransfer(HWND notifyWindow, UINT stateMessage, UINT_PTR watchdogTimerId)
    : notifyWindow_(notifyWindow), stateMessage_(stateMessage), watchdogTimerId_(watchdogTimerId) {}

WinInetTransfer::~WinInetTransfer() { Cancel(); }

bool WinInetTransfer::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == stateMessage_) {
    OnPosted(wParam, lParam);
    return true;
  }
  if (message == WM_TIMER && wParam == watchdogTimerId_) {
    OnWatchdog();
    return true;
  }
  return false;
}

void WinInetTransfer::Execute(const std::string& url) {
  if (phase_ != Phase::Idle) Cancel();
  body_.clear();
  chunkOffset_ = 0;
  responseCode_ = 0;
  responseInfo_.clear();
  finalState_ = kStateNone;
  pendingRead_ = PendingRead::None;

  auto request = std::make_shared<RequestContext>();
  request->window = notifyWindow_;
  request->message = stateMessage_;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // 0 would switch WinINet's callbacks off; ids of dropped requests that
    // WinINet still holds stay reserved.
    do {
      ++registry.lastId;
    } while (registry.lastId == 0 || registry.contexts.count(registry.lastId) != 0);
    request->id = registry.lastId;
    registry.contexts.emplace(request->id, request);
  }
  request_ = std::move(request);
  phase_ = Phase::Sending;
  SetTimer(notifyWindow_, watchdogTimerId_, watchdogSeconds_ * 1000, nullptr);

  if (!Start(url)) Fail(GetLastError());
}

// Opens the handles and sends the request; false with the error in
// GetLastError when that fails at once.
bool WinInetTransfer::Start(const std::string& url) {
  RequestUrl parts = ParseRequestUrl(url);
  const bool viaProxy = accessType_ == AccessType::NamedProxy && !proxy_.empty();
  const bool hasLogin = !parts.login.empty() || !parts.password.empty();

  const std::wstring proxy = win::Wide(proxy_);
  sessionHandle_.reset(InternetOpenW(kUserAgent, viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                     viaProxy ? proxy.c_str() : nullptr, nullptr, INTERNET_FLAG_ASYNC));
  if (!sessionHandle_) return false;
  if (InternetSetStatusCallbackW(sessionHandle_.get(), StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
    return false;
  }

  int port = parts.port;
  if (port == 0) port = remotePort_ > 0 && remotePort_ <= 65535 ? remotePort_ : INTERNET_DEFAULT_HTTP_PORT;
  const UINT_PTR id = request_->id;
  connectHandle_.reset(InternetConnectW(sessionHandle_.get(), win::Wide(parts.host).c_str(),
                                        static_cast<INTERNET_PORT>(port), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                        id));
  if (!connectHandle_) return false;
  SetTimeouts(connectHandle_.get());

  requestHandle_.reset(HttpOpenRequestW(connectHandle_.get(), L"GET", win::Wide(parts.object).c_str(), nullptr, nullptr,
                                        nullptr, kRequestFlags, id));
  if (!requestHandle_) return false;
  {
    std::lock_guard lock(TheRegistry().mutex);
    request_->requestHandle = requestHandle_.get();
  }
  SetTimeouts(requestHandle_.get());

  // A login only ever goes to the proxy; without one it is dropped.
  if (viaProxy && hasLogin) {
    std::wstring password = win::Wide(parts.password);
    Wipe(parts.password);
    bool ok = SetStringOption(requestHandle_.get(), INTERNET_OPTION_PROXY_USERNAME, win::Wide(parts.login)) &&
              SetStringOption(requestHandle_.get(), INTERNET_OPTION_PROXY_PASSWORD, password);
    DWORD error = GetLastError();
    Wipe(password);
    if (!ok) {
      SetLastError(error);
      return false;
    }
  }

  if (HttpSendRequestW(requestHandle_.get(), nullptr, 0, nullptr, 0)) {
    // Finished at once: no completion callback will come, so post our own.
    {
      std::lock_guard lock(TheRegistry().mutex);
      request_->completionError = ERROR_SUCCESS;
    }
    return PostMessageW(notifyWindow_, stateMessage_, id, kEventComplete) != FALSE;
  }
  return GetLastError() == ERROR_IO_PENDING;
}

void WinInetTransfer::OnPosted(UINT_PTR requestId, LPARAM event) {
  if (phase_ == Phase::Idle || !request_ || requestId != request_->id) return;  // dropped or replaced

  if (event >= kStateResolving && event <= kStateDisconnected) {
    ReportState(static_cast<int>(event));
    return;
  }
  if (event == kEventComplete) {
    DWORD error;
    {
      std::lock_guard lock(TheRegistry().mutex);
      error = request_->completionError;
    }
    if (phase_ == Phase::Sending) {
      OnSendComplete(error);
    } else if (phase_ == Phase::Reading && pendingRead_ != PendingRead::None) {
      OnReadComplete(error);
    }
    return;
  }
  if (phase_ == Phase::Finishing && event == finalState_) {
    // Idle before reporting: the handler may start the next request.
    DropRequest();
    phase_ = Phase::Idle;
    ReportState(finalState_);
  }
}

void WinInetTransfer::OnWatchdog() {
  KillTimer(notifyWindow_, watchdogTimerId_);
  if (phase_ == Phase::Sending || phase_ == Phase::Reading) Fail(ERROR_INTERNET_TIMEOUT);
}

void WinInetTransfer::OnSendComplete(DWORD error) {
  if (error != ERROR_SUCCESS) {
    Fail(error);
    return;
  }
  // A server that accepts and closes without a word leaves status 0 behind.
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(requestHandle_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status == 0) {
    Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return;
  }
  // The body is read whatever the status: error pages are replies too.
  phase_ = Phase::Reading;
  ReadBody();
}

void WinInetTransfer::OnReadComplete(DWORD error) {
  const PendingRead finished = std::exchange(pendingRead_, PendingRead::None);
  if (error != ERROR_SUCCESS) {
    Fail(error);
    return;
  }
  if (finished == PendingRead::Read) {
    if (request_->bytesRead == 0) {
      Finish(kStateResponseCompleted);
      return;
    }
    body_.append(request_->buffer.data(), request_->bytesRead);
  }
  ReadBody();
}

// Reads what has arrived; returns when WinINet has to wait for more (its
// completion is posted) or the body is complete. Asking how much is available
// first keeps InternetReadFile from waiting, so the buffer is rarely pending.
void WinInetTransfer::ReadBody() {
  RequestContext& request = *request_;
  for (;;) {
    if (body_.size() > kMaxReplyBytes) {
      // Too long for any reply we accept; the caller sees the length.
      Finish(kStateResponseCompleted);
      return;
    }

    pendingRead_ = PendingRead::Query;
    SetIoPending(request, true);
    if (!InternetQueryDataAvailable(requestHandle_.get(), &request.available, 0, 0)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) return;
      SetIoPending(request, false);
      pendingRead_ = PendingRead::None;
      Fail(error);
      return;
    }
    SetIoPending(request, false);
    pendingRead_ = PendingRead::None;
    if (request.available == 0) {
      Finish(kStateResponseCompleted);
      return;
    }

    const std::size_t room = kMaxReplyBytes + 1 - body_.size();
    const DWORD wanted =
        static_cast<DWORD>(std::min({static_cast<std::size_t>(request.available), request.buffer.size(), room}));
    request.bytesRead = 0;
    pendingRead_ = PendingRead::Read;
    SetIoPending(request, true);
    if (!InternetReadFile(requestHandle_.get(), request.buffer.data(), wanted, &request.bytesRead)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) return;
      SetIoPending(request, false);
      pendingRead_ = PendingRead::None;
      Fail(error);
      return;
    }
    SetIoPending(request, false);
    pendingRead_ = PendingRead::None;
    if (request.bytesRead == 0) {
      Finish(kStateResponseCompleted);
      return;
    }
    body_.append(request.buffer.data(), request.bytesRead);
  }
}

void WinInetTransfer::Fail(DWORD error) {
  responseCode_ = static_cast<long>(error);
  responseInfo_ = DescribeError(error);
  Finish(kStateError);
}

// Closes the handles now, so that the closing states are posted ahead of the
// final one, which the UI side then reports from the stored result.
void WinInetTransfer::Finish(int finalState) {
  KillTimer(notifyWindow_, watchdogTimerId_);
  finalState_ = finalState;
  phase_ = Phase::Finishing;
  pendingRead_ = PendingRead::None;
  CloseHandles();
  if (!PostMessageW(notifyWindow_, stateMessage_, request_->id, finalState)) {
    DropRequest();
    phase_ = Phase::Idle;
  }
}

void WinInetTransfer::Cancel() {
  if (phase_ == Phase::Idle) return;
  KillTimer(notifyWindow_, watchdogTimerId_);
  DropRequest();  // first, so that closing reports nothing
  CloseHandles();
  phase_ = Phase::Idle;
  pendingRead_ = PendingRead::None;
  finalState_ = kStateNone;
  body_.clear();
  chunkOffset_ = 0;
}

// The context stays registered while WinINet may still write into it; the
// callback removes it once that read has completed or its handle is gone.
void WinInetTransfer::DropRequest() {
  if (!request_) return;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    request_->dropped = true;
    if (!request_->ioPending) registry.contexts.erase(request_->id);
  }
  request_.reset();
}

void WinInetTransfer::CloseHandles() {
  requestHandle_.reset();
  connectHandle_.reset();
  sessionHandle_.reset();
}

Chunk WinInetTransfer::GetChunk(std::size_t size) {
  Chunk chunk;
  if (phase_ == Phase::Idle && finalState_ == kStateResponseCompleted && chunkOffset_ < body_.size()) {
    chunk.data = body_.substr(chunkOffset_, size);
    chunkOffset_ += chunk.data.size();
  }
  return chunk;
}

}  // namespace zeto::sync
