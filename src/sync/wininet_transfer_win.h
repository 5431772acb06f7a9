// The transfer of the Windows program: one blocking WinINet exchange, which
// a ThreadedTransfer runs on a worker thread per request; the program hands
// its events to the user-interface thread (see support/posted_work_win.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "support/platform.h"
#include "sync/threaded_transfer.h"
#include "sync/transfer.h"

namespace zeto::sync {

// The whole request with WinINet's blocking calls (a ThreadedTransfer::Fetch):
// the reply once its body is complete, or the failure. `timing` is noted in
// PerformanceCounterMicroseconds.
TransferResult WinInetFetch(const TransferRequest& request, const std::atomic<bool>& cancelled,
                            const std::function<void(int state)>& onState, ExchangeTiming& timing);

// The program's transfer: WinINet's exchange on worker threads, its events
// handed to the user-interface thread through `post`; `clock` (a
// PerformanceCounterClock) times the watchdog.
std::unique_ptr<ThreadedTransfer> MakeWinInetTransfer(ThreadedTransfer::Post post, MonotonicClock& clock);

}  // namespace zeto::sync
