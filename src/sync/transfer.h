// The HTTP transfer that one time request runs in: one request description
// in, progress states out, one completion with the reply or the failure.
// The synchronisation logic only talks to this interface; the Windows program
// (WinINet) and the service (WinHTTP) implement it as a ThreadedTransfer
// around their blocking exchange, the unit tests with a scripted fake.
//
// Threads: Start, Cancel and Running are called on the program's user-interface
// thread, and both handlers are called on that same thread, from its message
// loop: never from inside Start or Cancel, never on a thread of the adapter.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace zeto::sync {

// Progress states, numbered as the status line shows them ("[code:state]").
// The state handler sees 1 to 10; 11 and 12 are the two kinds of completion.
enum TransferState : int {
  kStateNone = 0,
  kStateResolving = 1,
  kStateResolved = 2,
  kStateConnecting = 3,
  kStateConnected = 4,
  kStateRequesting = 5,
  kStateRequestSent = 6,
  kStateReceiving = 7,
  kStateResponseReceived = 8,
  kStateDisconnecting = 9,
  kStateDisconnected = 10,
  kStateError = 11,
  kStateResponseCompleted = 12,
};

// No time reply comes near this many bytes; a longer body is cut here.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// One HTTP GET. Every text is UTF-8 and used as it stands: nothing in it is
// parsed or decoded, so a password may hold ':', '@' or '/'.
struct TransferRequest {
  std::string host;  // DNS name or address of the server, without scheme or port
  int port = 80;     // TCP port of `host`, 1 to 65535
  std::string path;  // path and query, beginning with '/'
  // Over TLS (also through the proxy). The server's certificate chain and its
  // name are checked, its validity dates are not: a clock that is far off
  // must still be able to correct itself from the server.
  bool secure = false;
  // "name:port" of an HTTP proxy that forwards the request; empty: direct.
  std::string proxy;
  // Login at the proxy (Basic); used only with a proxy, and only when either is not empty.
  std::string login;
  std::string password;
};

// How a transfer ended: a reply, or a failure before any reply.
struct TransferResult {
  bool ok = false;
  // ok: the reply's HTTP status code (100 to 599), its body (at most
  // kMaxReplyBytes bytes, as received) and whether more was sent than that.
  int httpStatus = 0;
  std::string body;
  bool bodyCut = false;
  // ok: when the request left and when its reply arrived, in microseconds on
  // the program's MonotonicClock; both 0 when the adapter could not tell.
  // The service wrote its time somewhere in between.
  std::int64_t requestSentAt = 0;
  std::int64_t replyArrivedAt = 0;
  // ok: the reply's Retry-After header as sent, empty when it had none.
  std::string retryAfter{};
  // !ok: the adapter's error number (never 0) and a German description.
  long errorNumber = 0;
  std::string errorText;
  // !ok: the server's certificate was not accepted.
  bool certificateRejected = false;
};

// When a request left and its reply arrived, as an adapter notes them from
// its progress states and its reads, in monotonic microseconds (0: not seen
// yet). These states bracket the exchange more tightly than the calls, which
// also make the connection. The reply has arrived only with the last byte of
// its body: the time service writes its time into the body, which a server
// may send long after the headers.
struct ExchangeTiming {
  std::int64_t requestSentAt = 0;
  std::int64_t replyArrivedAt = 0;

  // A request sent again (after a proxy's 407) counts anew.
  void RequestSent(std::int64_t now) {
    requestSentAt = now;
    replyArrivedAt = 0;
  }
  void ResponseReceived(std::int64_t now) {
    if (replyArrivedAt == 0 && requestSentAt != 0) replyArrivedAt = now;
  }
  // A piece of the body has been read: the reply is complete no earlier.
  // A body that came with the headers moves the end by the time a read of
  // what is there takes; one that came later, to its arrival.
  void BodyPieceRead(std::int64_t now) {
    if (requestSentAt != 0 && now > replyArrivedAt) replyArrivedAt = now;
  }
  // Where the states did not come, the calls bracket the exchange, more loosely.
  void BracketedByCall(std::int64_t callStartedAt, std::int64_t callEndedAt) {
    if (requestSentAt != 0 && replyArrivedAt != 0) return;
    requestSentAt = callStartedAt;
    replyArrivedAt = callEndedAt;
  }
  // Into a reply; a failure carries no timing.
  void CopyTo(TransferResult& result) const {
    if (!result.ok) return;
    result.requestSentAt = requestSentAt;
    result.replyArrivedAt = replyArrivedAt;
  }
};

// What an adapter's status callback reaches while its fetch runs: each
// progress state goes on to `onState`, and the two that bracket the exchange
// are noted in `timing` at `now` (monotonic microseconds).
struct FetchProgress {
  const std::function<void(int state)>& onState;
  ExchangeTiming& timing;

  void Report(int state, std::int64_t now) {
    if (state == kStateRequestSent) timing.RequestSent(now);
    if (state == kStateResponseReceived) timing.ResponseReceived(now);
    if (state != kStateNone) onState(state);
  }
};

// Reads a reply body into `result` piece by piece, keeping at most
// kMaxReplyBytes and marking a longer body as cut. `readPiece(buffer, size)`
// reads what has arrived, at most `size` bytes, and returns how many (0 at the
// end of the body) or -1 when the read failed. Reading only what has arrived
// lets a body that trickles in show its progress, and a cancel is seen
// between pieces. `pieceRead()` is called after each piece that was not
// empty (for ExchangeTiming::BodyPieceRead). False when a read failed.
template <typename ReadPiece, typename PieceRead>
bool ReadReplyBody(TransferResult& result, const std::atomic<bool>& cancelled, ReadPiece readPiece,
                   PieceRead pieceRead) {
  std::array<char, 8192> buffer;
  while (!cancelled.load()) {
    const std::size_t room = kMaxReplyBytes + 1 - result.body.size();
    const long read = readPiece(buffer.data(), std::min(buffer.size(), room));
    if (read < 0) return false;
    if (read == 0) break;
    pieceRead();
    result.body.append(buffer.data(), static_cast<std::size_t>(read));
    if (result.body.size() > kMaxReplyBytes) {
      result.body.resize(kMaxReplyBytes);
      result.bodyCut = true;
      break;
    }
  }
  return true;
}
template <typename ReadPiece>
bool ReadReplyBody(TransferResult& result, const std::atomic<bool>& cancelled, ReadPiece readPiece) {
  return ReadReplyBody(result, cancelled, readPiece, [] {});
}

class Transfer {
 public:
  // A progress state (kStateResolving to kStateDisconnected) of the running request.
  using StateHandler = std::function<void(int state)>;
  // The end of the running request; after it, Running() is false.
  using CompletionHandler = std::function<void(const TransferResult& result)>;

  virtual ~Transfer() = default;

  // Starts the request and returns at once. A request still running is
  // cancelled first. A failure to start is reported through the completion
  // handler like any other failure. The handlers may start the next request.
  // A request that hangs is ended by the adapter itself, as a failure, some
  // time after the caller's give-up at 30 s, which does not cancel it (45 s
  // in the Windows program).
  virtual void Start(const TransferRequest& request) = 0;

  // True from Start until the completion handler is called or Cancel returns.
  virtual bool Running() const = 0;

  // Abandons the running request: afterwards Running() is false and no
  // handler is called for it any more. Returns at once; does nothing when no
  // request runs.
  virtual void Cancel() = 0;

  void SetHandlers(StateHandler onState, CompletionHandler onCompletion) {
    onState_ = std::move(onState);
    onCompletion_ = std::move(onCompletion);
  }

 protected:
  void ReportState(int state) {
    if (onState_) onState_(state);
  }
  void ReportCompletion(const TransferResult& result) {
    if (onCompletion_) onCompletion_(result);
  }

 private:
  StateHandler onState_;
  CompletionHandler onCompletion_;
};

}  // namespace zeto::sync
