// The HTTP transfer that one time request runs in. The synchronisation logic
// only talks to this interface; the Windows build implements it with WinINet,
// the unit tests with a scripted fake.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zeto::sync {

// Transfer states reported through the state handler.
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

enum class AccessType { Direct = 1, NamedProxy = 2 };

// A reply body larger than this is not read any further.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

struct Chunk {
  bool ok = true;
  std::string data;             // empty when the body is exhausted
  long errorNumber = 0;         // when !ok
  std::string errorDescription; // when !ok
};

class Transfer {
 public:
  using StateHandler = std::function<void(int state)>;

  virtual ~Transfer() = default;

  // "name:port", or empty for a direct request.
  virtual void SetProxy(const std::string& proxy) = 0;
  virtual void SetAccessType(AccessType type) = 0;
  virtual void SetRemotePort(int port) = 0;

  // Starts an HTTP GET of `url` ("[login:password@]host[:port]/path?query",
  // no scheme) and returns at once; progress arrives through the state handler
  // on the user-interface thread. State 12 is reported once the whole body can
  // be read with GetChunk (at most kMaxReplyBytes + 1 bytes are kept), 11 on
  // failure (ResponseCode/ResponseInfo describe it).
  virtual void Execute(const std::string& url) = 0;

  // The next piece of the body, at most `size` bytes; empty data when exhausted.
  virtual Chunk GetChunk(std::size_t size) = 0;

  virtual bool StillExecuting() const = 0;

  // Stops the running request; StillExecuting() is false afterwards and no
  // further state of that request is reported.
  virtual void Cancel() = 0;

  virtual long ResponseCode() const = 0;
  virtual std::string ResponseInfo() const = 0;

  void SetStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

 protected:
  void ReportState(int state) {
    if (stateHandler_) stateHandler_(state);
  }

 private:
  StateHandler stateHandler_;
};

}  // namespace zeto::sync
