// The server with a clock state the test decides, through an injected reader:
// the host's own clock is never read, let alone changed.
#include "clock_state.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "http_fetch.h"
#include "line_log.h"
#include "options.h"
#include "sync/time_service.h"
#include "timed_server.h"

namespace zeto::timed {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "ZETO-3.7-HT";

using test_client::body_of;
using test_client::count;
using test_client::fetch;
using test_client::status_of;

// A server in this process whose clock state the test sets; its log goes to a memory file.
class ServerWithFakeClock {
 public:
  explicit ServerWithFakeClock(Options options)
      : log_fd_(::memfd_create("timed-log", MFD_CLOEXEC)), log_(log_fd_), server_(options, 2, log_, [this] {
          std::lock_guard lock(mutex_);
          ++reads_;
          return state_;
        }) {}
  ~ServerWithFakeClock() {
    server_.stop();
    log_.close();
    ::close(log_fd_);
  }

  std::string start() { return server_.start(); }
  int port() const { return server_.port(); }
  TimedServer& server() { return server_; }

  void set(ClockState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  std::string log() const {
    std::string text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = ::pread(log_fd_, buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

  // The log after the writer had time to put out what was queued.
  std::string settled_log() const {
    std::this_thread::sleep_for(100ms);
    return log();
  }

 private:
  int log_fd_;
  LineLog log_;
  std::mutex mutex_;
  ClockState state_;  // unsynchronised until the test says otherwise
  int reads_ = 0;
  TimedServer server_;
};

Options test_options() {
  Options o;
  o.port = 0;
  o.tokens = {kToken};
  return o;
}

TEST(ClockState, AnswersUnavailableWhileTheClockIsNotFitAndTheTimeOnceItIs) {
  ServerWithFakeClock fake(test_options());
  ASSERT_EQ(fake.start(), "");
  const std::string target = std::string("/time/?") + kToken;

  // Unsynchronised: 503, a Retry-After, and nothing a client could read as a time.
  for (int i = 0; i < 3; ++i) {
    const std::string reply = fetch(fake.port(), target);
    ASSERT_EQ(status_of(reply), 503) << reply;
    EXPECT_NE(reply.find("\r\nRetry-After: 60\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply).find(service::kReplyMarker), std::string::npos) << reply;
  }
  // An old client still learns that its version is no longer served: that needs no clock.
  EXPECT_EQ(body_of(fetch(fake.port(), "/time/?ZETO-3.6-HT")), std::string(service::kReplyMarker) + "ERR");

  fake.set({.synchronised = true, .estimated_error_micros = 100'000});  // exactly the limit
  for (int i = 0; i < 2; ++i) {
    const std::string reply = fetch(fake.port(), target);
    EXPECT_EQ(status_of(reply), 200) << reply;
    EXPECT_TRUE(body_of(reply).starts_with(service::kReplyMarker)) << reply;
    EXPECT_EQ(reply.find("Retry-After"), std::string::npos) << reply;
  }

  fake.set({.synchronised = true, .estimated_error_micros = 100'001});
  EXPECT_EQ(status_of(fetch(fake.port(), target)), 503);
  // Still not fit to serve, for another reason: no change to log.
  fake.set({.synchronised = false, .estimated_error_micros = 0});
  EXPECT_EQ(status_of(fetch(fake.port(), target)), 503);

  // One line per change, however many requests came meanwhile; each request logged with its status.
  const std::string log = fake.settled_log();
  EXPECT_EQ(count(log, "zeto-timed: host clock not synchronised: answering 503 until it is"), 1u) << log;
  EXPECT_EQ(count(log, "zeto-timed: host clock synchronised, estimated error 100 ms: serving the time"), 1u) << log;
  EXPECT_EQ(count(log, "zeto-timed: host clock synchronised, estimated error 101 ms (over 100 ms)"), 1u) << log;
  EXPECT_EQ(count(log, "zeto-timed: host clock"), 3u) << log;
  EXPECT_EQ(count(log, " 503\n"), 5u) << log;
  EXPECT_EQ(count(log, " 200\n"), 3u) << log;
}

TEST(ClockState, LogsAChangeSeenWithoutRequestsAndHonoursTheMaximumError) {
  Options o = test_options();
  o.max_error_millis = 5;
  ServerWithFakeClock fake(o);
  ASSERT_EQ(fake.start(), "");
  fake.set({.synchronised = true, .estimated_error_micros = 4'000});
  fake.server().check_clock();  // the first look logs whatever it finds
  fake.server().check_clock();
  fake.set({.synchronised = true, .estimated_error_micros = 6'000});
  fake.server().check_clock();
  EXPECT_EQ(status_of(fetch(fake.port(), std::string("/time/?") + kToken)), 503);
  const std::string log = fake.settled_log();
  EXPECT_EQ(count(log, "host clock synchronised, estimated error 4 ms: serving the time"), 1u) << log;
  EXPECT_EQ(count(log, "host clock synchronised, estimated error 6 ms (over 5 ms): answering 503"), 1u) << log;
  EXPECT_EQ(count(log, "zeto-timed: host clock"), 2u) << log;
}

TEST(ClockState, IgnoringTheStateServesTheTimeWithoutReadingIt) {
  Options o = test_options();
  o.ignore_clock_state = true;
  ServerWithFakeClock fake(o);
  ASSERT_EQ(fake.start(), "");
  fake.server().check_clock();
  const std::string reply = fetch(fake.port(), std::string("/time/?") + kToken);
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_EQ(fake.reads(), 0);
  EXPECT_EQ(count(fake.settled_log(), "host clock"), 0u);
}

TEST(ClockState, FitToServeOnlyWhenSynchronisedAndWithinTheError) {
  EXPECT_FALSE(clock_fit_to_serve({.synchronised = false, .estimated_error_micros = 0}, 100));
  EXPECT_TRUE(clock_fit_to_serve({.synchronised = true, .estimated_error_micros = 100'000}, 100));
  EXPECT_FALSE(clock_fit_to_serve({.synchronised = true, .estimated_error_micros = 100'001}, 100));
  EXPECT_EQ(describe_clock_state({.synchronised = true, .estimated_error_micros = 1}),
            "synchronised, estimated error 1 ms");
}

}  // namespace
}  // namespace zeto::timed
