#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/event_queue.h"

namespace zeto::svc {
namespace {

using namespace std::chrono_literals;

TEST(EventQueue, WorkPostedFromManyThreadsRunsExactlyOnceOnTheLoopsThread) {
  constexpr int kThreads = 4;
  constexpr int kPostsPerThread = 2000;
  constexpr int kPosts = kThreads * kPostsPerThread;
  EventQueue queue;
  const auto loopThread = std::this_thread::get_id();
  // Touched only by the work, i.e. only on the loop's thread: no lock, so
  // that ThreadSanitizer sees any run on another thread.
  std::vector<int> runs(kPosts, 0);
  int ranElsewhere = 0;
  // The posters start together with the loop, so that posts meet a running batch.
  std::atomic<bool> go{false};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPostsPerThread; ++i) {
        const int index = t * kPostsPerThread + i;
        queue.Post([&, index] {
          ++runs[static_cast<std::size_t>(index)];
          if (std::this_thread::get_id() != loopThread) ++ranElsewhere;
        });
      }
    });
  }
  go.store(true);
  int total = 0;
  // Bounded: lost work shows as a failure after a minute, not as a hang.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (total < kPosts && std::chrono::steady_clock::now() < deadline) {
    queue.WaitAndRun(50ms);
    total = 0;
    for (const int count : runs) total += count;
  }
  for (auto& poster : posters) poster.join();
  queue.WaitAndRun(0ms);

  EXPECT_EQ(ranElsewhere, 0);
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "work " << i;
}

TEST(EventQueue, AWaitReturnsWhenWorkIsPosted) {
  EventQueue queue;
  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    queue.Post([&] { ran = true; });
  });
  // One wait far longer than the post takes: it returns early only when the
  // post wakes it, and then runs the work.
  const auto start = std::chrono::steady_clock::now();
  queue.WaitAndRun(60s);
  const auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(waited, 30s);
}

TEST(EventQueue, WorkPostedByWorkRunsAtTheNextCallInOrder) {
  EventQueue queue;
  std::vector<int> order;
  queue.Post([&] {
    order.push_back(1);
    queue.Post([&] { order.push_back(3); });
  });
  queue.Post([&] { order.push_back(2); });
  queue.WaitAndRun(0ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  queue.WaitAndRun(0ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventQueue, AWaitWithNothingPostedEndsAfterItsTimeout) {
  EventQueue queue;
  const auto start = std::chrono::steady_clock::now();
  queue.WaitAndRun(30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace zeto::svc
