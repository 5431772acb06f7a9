// The service's transfer: WinHTTP (WinINet is not meant for services), one
// blocking exchange, which a ThreadedTransfer runs on a worker thread per
// request; the progress states and the end go to the service's event loop,
// and the handlers run there, on the synchronisation thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "support/platform.h"
#include "sync/threaded_transfer.h"
#include "sync/transfer.h"

namespace zeto::win {

// The whole request with WinHTTP's blocking calls (a ThreadedTransfer::Fetch):
// the reply once its body is complete, or the failure. `timing` is noted in
// PerformanceCounterMicroseconds.
sync::TransferResult WinHttpFetch(const sync::TransferRequest& request, const std::atomic<bool>& cancelled,
                                  const std::function<void(int state)>& onState, sync::ExchangeTiming& timing);

// The service's transfer: WinHTTP's exchange on worker threads, its events
// handed to the event loop through `post`; `clock` (a
// PerformanceCounterClock) times the watchdog.
std::unique_ptr<sync::ThreadedTransfer> MakeWinHttpTransfer(sync::ThreadedTransfer::Post post, MonotonicClock& clock);

}  // namespace zeto::win
