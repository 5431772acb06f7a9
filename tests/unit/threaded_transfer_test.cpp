#include "sync/threaded_transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeto::sync {
namespace {

constexpr std::int64_t kSecond = 1'000'000;  // microseconds
constexpr long kTimedOutNumber = 12002;
constexpr long kNoThreadNumber = 8;

// Read on the host's (the test's) thread only, as the transfer reads it.
class FakeClock final : public MonotonicClock {
 public:
  std::int64_t Microseconds() override { return now; }
  std::int64_t now = 1000 * kSecond;
};

// A one-way gate: threads wait until it is opened.
class Gate {
 public:
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  bool IsOpen() {
    const std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The host's event loop: what the workers post, run when the test says so.
class HostQueue {
 public:
  void Post(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ++posts_;
    if (queue_.size() > mostWaiting_) mostWaiting_ = queue_.size();
  }
  // Runs what is queued, also what that posts; returns how many ran.
  int RunPending() {
    int ran = 0;
    for (;;) {
      std::function<void()> next;
      {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
      ++ran;
    }
  }
  std::size_t Waiting() {
    const std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t MostWaiting() {
    const std::lock_guard lock(mutex_);
    return mostWaiting_;
  }
  long Posts() {
    const std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::size_t mostWaiting_ = 0;
  long posts_ = 0;
};

// The thread seam: real threads the test joins at its end, or none at all.
class Threads {
 public:
  ~Threads() { JoinAll(); }
  bool Start(std::function<void()> work) {
    if (fail) return false;
    const std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
    return true;
  }
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }
  int Started() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(threads_.size());
  }
  bool fail = false;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

TransferResult Reply(std::string body) {
  TransferResult result;
  result.ok = true;
  result.httpStatus = 200;
  result.body = std::move(body);
  return result;
}

// What one request's fake fetch does and saw, by the request's path.
struct Script {
  std::vector<int> statesBefore;  // reported before it blocks
  Gate started;                   // opened once those states are out
  Gate release;                   // the fetch blocks until the test opens it
  std::string body;
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> returned{false};
};

class Fetches {
 public:
  std::shared_ptr<Script> Add(const std::string& path, std::vector<int> states = {kStateConnecting},
                              std::string body = "reply") {
    auto script = std::make_shared<Script>();
    script->statesBefore = std::move(states);
    script->body = std::move(body);
    const std::lock_guard lock(mutex_);
    scripts_[path] = script;
    return script;
  }
  // A blocking fetch: states, then wait for the release, then the reply.
  ThreadedTransfer::Fetch Fetch() {
    return [this](const TransferRequest& request, const std::atomic<bool>& cancelled,
                  const std::function<void(int)>& onState, ExchangeTiming& timing) {
      std::shared_ptr<Script> script;
      {
        const std::lock_guard lock(mutex_);
        script = scripts_.at(request.path);
      }
      timing.RequestSent(10);
      for (int state : script->statesBefore) onState(state);
      script->started.Open();
      script->release.Wait();
      script->sawCancel = cancelled.load();
      timing.BodyPieceRead(30);
      script->returned = true;
      return Reply(script->body);
    };
  }
  void ReleaseAll() {
    const std::lock_guard lock(mutex_);
    for (auto& [path, script] : scripts_) script->release.Open();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Script>> scripts_;
};

TransferResult FailureNumbered(long number) {
  TransferResult result;
  result.errorNumber = number;
  result.errorText = "Fehler " + std::to_string(number);
  return result;
}

TransferRequest RequestFor(const std::string& path) {
  TransferRequest request;
  request.host = "zeit.example";
  request.path = path;
  request.password = "geheim";
  return request;
}

class ThreadedTransferTest : public testing::Test {
 protected:
  ThreadedTransferTest() { Make(fetches.Fetch()); }
  ~ThreadedTransferTest() override {
    // No worker may outlive the test's objects it was given.
    fetches.ReleaseAll();
    threads.JoinAll();
  }

  void Make(ThreadedTransfer::Fetch fetch) {
    transfer = std::make_unique<ThreadedTransfer>(ThreadedTransfer::Host{
        .fetch = std::move(fetch),
        .post = [this](std::function<void()> work) { host.Post(std::move(work)); },
        .clock = clock,
        .timedOut = FailureNumbered(kTimedOutNumber),
        .noThread = FailureNumbered(kNoThreadNumber),
        .startThread = [this](std::function<void()> work) { return threads.Start(std::move(work)); }});
    transfer->SetHandlers([this](int state) { states.push_back(state); },
                          [this](const TransferResult& result) { completions.push_back(result); });
  }

  // Lets the worker of `script` finish, then runs what it posted.
  void Finish(Script& script) {
    script.release.Open();
    threads.JoinAll();
    host.RunPending();
  }

  FakeClock clock;
  HostQueue host;
  Threads threads;
  Fetches fetches;
  std::unique_ptr<ThreadedTransfer> transfer;
  std::vector<int> states;
  std::vector<TransferResult> completions;
};

TEST_F(ThreadedTransferTest, ReportsTheStatesAndOneCompletionOnTheHostsThread) {
  auto script = fetches.Add("/a", {kStateConnecting}, "#ZETO-ZEIT#241211140359");
  transfer->Start(RequestFor("/a"));
  EXPECT_TRUE(transfer->Running());
  script->started.Wait();
  EXPECT_TRUE(states.empty()) << "nothing is reported before the host runs its events";
  Finish(*script);

  EXPECT_EQ(states, std::vector<int>{kStateConnecting});
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(completions[0].ok);
  EXPECT_EQ(completions[0].body, "#ZETO-ZEIT#241211140359");
  // The exchange's timing, from the request sent to the body's last piece.
  EXPECT_EQ(completions[0].requestSentAt, 10);
  EXPECT_EQ(completions[0].replyArrivedAt, 30);
  EXPECT_FALSE(transfer->Running());
  EXPECT_FALSE(script->sawCancel);
}

TEST_F(ThreadedTransferTest, TheLatestStateWinsWhileAPostIsOnItsWay) {
  auto script = fetches.Add("/a", {kStateResolving, kStateResolved, kStateConnecting, kStateConnected});
  transfer->Start(RequestFor("/a"));
  script->started.Wait();
  EXPECT_EQ(host.Waiting(), 1u);
  host.RunPending();
  EXPECT_EQ(states, std::vector<int>{kStateConnected});
  Finish(*script);
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(ThreadedTransferTest, CancelWhileTheFetchBlocksReportsNothingMore) {
  auto script = fetches.Add("/a");
  transfer->Start(RequestFor("/a"));
  script->started.Wait();
  transfer->Cancel();
  EXPECT_FALSE(transfer->Running());

  Finish(*script);
  EXPECT_TRUE(script->sawCancel) << "the fetch is told that nobody listens";
  EXPECT_TRUE(states.empty()) << "the state posted before the cancel is dropped";
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(host.Posts(), 1) << "a cancelled worker posts no completion";
}

TEST_F(ThreadedTransferTest, TransferDestroyedMidFetchIsNotTouchedByItsWorkerOrItsPosts) {
  auto script = fetches.Add("/a");
  transfer->Start(RequestFor("/a"));
  script->started.Wait();
  ASSERT_EQ(host.Waiting(), 1u);  // a state posted to the transfer about to go
  transfer.reset();

  script->release.Open();
  threads.JoinAll();
  EXPECT_TRUE(script->returned);
  EXPECT_TRUE(script->sawCancel);
  EXPECT_EQ(host.Posts(), 1) << "the worker posts nothing once the transfer is gone";
  // Posted while it lived, run after it is gone: finds it gone (ASan watches).
  EXPECT_EQ(host.RunPending(), 1);
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(completions.empty());
}

TEST_F(ThreadedTransferTest, StartReplacesTheRunningRequestAndDropsItsEvents) {
  auto first = fetches.Add("/first", {kStateConnecting}, "first");
  auto second = fetches.Add("/second", {kStateRequesting}, "second");
  transfer->Start(RequestFor("/first"));
  first->started.Wait();
  transfer->Start(RequestFor("/second"));
  second->started.Wait();
  EXPECT_TRUE(transfer->Running());

  // The first one ends first; its completion comes too late for anyone.
  first->release.Open();
  while (!first->returned) std::this_thread::yield();
  Finish(*second);

  EXPECT_TRUE(first->sawCancel);
  EXPECT_FALSE(second->sawCancel);
  EXPECT_EQ(states, std::vector<int>{kStateRequesting});
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].body, "second");
  EXPECT_FALSE(transfer->Running());
}

TEST_F(ThreadedTransferTest, CompletionHandlerMayStartTheNextRequest) {
  auto first = fetches.Add("/first", {}, "first");
  auto second = fetches.Add("/second", {}, "second");
  transfer->SetHandlers([](int) {},
                        [this](const TransferResult& result) {
                          completions.push_back(result);
                          if (result.body == "first") transfer->Start(RequestFor("/second"));
                        });
  transfer->Start(RequestFor("/first"));
  Finish(*first);
  EXPECT_TRUE(transfer->Running());
  Finish(*second);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].body, "second");
  EXPECT_FALSE(transfer->Running());
}

TEST_F(ThreadedTransferTest, FailedThreadCreationIsAFailedCompletionFromTheLoop) {
  threads.fail = true;
  transfer->Start(RequestFor("/a"));
  EXPECT_TRUE(completions.empty()) << "never reported from inside Start";
  EXPECT_TRUE(transfer->Running());

  EXPECT_EQ(host.RunPending(), 1);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0].ok);
  EXPECT_EQ(completions[0].errorNumber, kNoThreadNumber);
  EXPECT_FALSE(transfer->Running());

  // The next request gets its thread.
  threads.fail = false;
  auto script = fetches.Add("/b");
  transfer->Start(RequestFor("/b"));
  Finish(*script);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_TRUE(completions[1].ok);
}

TEST_F(ThreadedTransferTest, FailedThreadCreationOfACancelledRequestIsNotReported) {
  threads.fail = true;
  transfer->Start(RequestFor("/a"));
  transfer->Cancel();
  host.RunPending();
  EXPECT_TRUE(completions.empty());
}

// The caller gives up at 30 s and expects the request to go on: its end is
// still reported until the watchdog's 45 s.
TEST_F(ThreadedTransferTest, ACompletionAfterTheCallersGiveUpIsStillReported) {
  auto script = fetches.Add("/a");
  transfer->Start(RequestFor("/a"));
  script->started.Wait();
  clock.now += 30 * kSecond;
  transfer->CheckWatchdog();
  clock.now += 15 * kSecond - 1;
  transfer->CheckWatchdog();
  EXPECT_TRUE(transfer->Running());

  Finish(*script);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(completions[0].ok);
  EXPECT_FALSE(script->sawCancel);
}

TEST_F(ThreadedTransferTest, WatchdogEndsAHangingRequestAsATimeOut) {
  auto script = fetches.Add("/a");
  transfer->Start(RequestFor("/a"));
  script->started.Wait();
  host.RunPending();
  clock.now += 45 * kSecond;
  EXPECT_TRUE(completions.empty()) << "only the host's check or an event ends it";
  transfer->CheckWatchdog();
  EXPECT_FALSE(transfer->Running());
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].errorNumber, kTimedOutNumber);

  // The hanging fetch ends later: nobody hears of it.
  Finish(*script);
  EXPECT_TRUE(script->sawCancel);
  EXPECT_EQ(completions.size(), 1u);
  transfer->CheckWatchdog();
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(ThreadedTransferTest, WatchdogCountsFromTheLatestStart) {
  auto first = fetches.Add("/first");
  auto second = fetches.Add("/second");
  transfer->Start(RequestFor("/first"));
  clock.now += 40 * kSecond;
  transfer->Start(RequestFor("/second"));
  clock.now += 40 * kSecond;
  transfer->CheckWatchdog();
  EXPECT_TRUE(transfer->Running());
  clock.now += 5 * kSecond;
  transfer->CheckWatchdog();
  EXPECT_FALSE(transfer->Running());
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].errorNumber, kTimedOutNumber);
}

// A body that trickles in keeps states coming: the host's periodic check may
// be held up by them (a timer under a flood of posted messages), so the
// watchdog is also checked on each, and however fast they come, at most one
// post for them waits in the host's queue.
TEST_F(ThreadedTransferTest, WatchdogHoldsUnderAHundredThousandStatesWithOnePostWaitingAtMost) {
  constexpr int kStates = 100'000;
  Gate half;
  Gate clockAdvanced;
  std::atomic<int> emitted{0};
  Make([&](const TransferRequest&, const std::atomic<bool>& cancelled, const std::function<void(int)>& onState,
           ExchangeTiming&) {
    for (int i = 0; i < kStates && !cancelled.load(); ++i) {
      if (i == kStates / 2) {
        half.Open();
        clockAdvanced.Wait();
      }
      onState(i % 2 == 0 ? kStateReceiving : kStateResponseReceived);
      emitted.fetch_add(1);
    }
    return Reply("late");
  });
  transfer->Start(RequestFor("/flood"));

  // The first half, before the watchdog's time: states shown, none ends it.
  while (!half.IsOpen()) {
    host.RunPending();
    EXPECT_LE(host.Waiting(), 1u);
  }
  host.RunPending();
  EXPECT_TRUE(transfer->Running());
  EXPECT_FALSE(states.empty());
  EXPECT_TRUE(completions.empty());

  // The second half, past it: the next state's post ends the request, with no
  // periodic check at all. A worker that ran to its end first has posted its
  // reply beside the one state post that may still wait: two posts, of which
  // the reply is dropped once the watchdog has ended the request.
  clock.now += 45 * kSecond;
  clockAdvanced.Open();
  while (completions.empty()) {
    host.RunPending();
    EXPECT_LE(host.Waiting(), 2u);
  }
  threads.JoinAll();
  host.RunPending();

  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].errorNumber, kTimedOutNumber);
  EXPECT_FALSE(transfer->Running());
  EXPECT_LE(host.MostWaiting(), 2u);
  EXPECT_LE(host.Posts(), emitted.load());
  EXPECT_LE(static_cast<int>(states.size()), kStates / 2);
}

TEST(FetchProgress, PassesStatesOnAndNotesTheOnesThatBracketTheExchange) {
  std::vector<int> seen;
  const std::function<void(int)> onState = [&seen](int state) { seen.push_back(state); };
  ExchangeTiming timing;
  FetchProgress progress{onState, timing};
  progress.Report(kStateConnecting, 100);
  progress.Report(kStateNone, 150);  // a status without a state of its own
  progress.Report(kStateRequestSent, 200);
  progress.Report(kStateReceiving, 250);
  progress.Report(kStateResponseReceived, 300);
  progress.Report(kStateResponseReceived, 400);  // a later read's
  EXPECT_EQ(seen, (std::vector<int>{kStateConnecting, kStateRequestSent, kStateReceiving, kStateResponseReceived,
                                    kStateResponseReceived}));
  EXPECT_EQ(timing.requestSentAt, 200);
  EXPECT_EQ(timing.replyArrivedAt, 300);
}

TEST(ExchangeTiming, TheReplyIsCompleteWithTheLastPieceOfItsBody) {
  // Headers at once, the body 20 s later: the exchange took 20 s, not 2 ms.
  ExchangeTiming timing;
  timing.RequestSent(1'000);
  timing.ResponseReceived(3'000);
  TransferResult result = Reply("");
  std::deque<std::int64_t> arrivals{20 * kSecond, 20 * kSecond + 500};
  std::int64_t now = 3'000;
  const std::atomic<bool> cancelled{false};
  ASSERT_TRUE(ReadReplyBody(
      result, cancelled,
      [&](char* buffer, std::size_t) -> long {
        if (arrivals.empty()) return 0;
        now = arrivals.front();
        arrivals.pop_front();
        buffer[0] = '#';
        return 1;
      },
      [&] { timing.BodyPieceRead(now); }));
  timing.CopyTo(result);
  EXPECT_EQ(result.body, "##");
  EXPECT_EQ(result.requestSentAt, 1'000);
  EXPECT_EQ(result.replyArrivedAt, 20 * kSecond + 500);

  // A body that came with the headers leaves the end where it was, and no
  // piece counts before the request was sent.
  ExchangeTiming prompt;
  prompt.BodyPieceRead(500);
  EXPECT_EQ(prompt.replyArrivedAt, 0);
  prompt.RequestSent(1'000);
  prompt.ResponseReceived(3'000);
  prompt.BodyPieceRead(2'900);
  EXPECT_EQ(prompt.replyArrivedAt, 3'000);
}

}  // namespace
}  // namespace zeto::sync
