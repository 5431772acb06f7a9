// /metrics and /health while the clock is not fit to serve: the process test
// ignores the clock state, so here the server runs in-process with a clock
// state the test decides (the host's own clock is never read).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "clock_state.h"
#include "http_fetch.h"
#include "line_log.h"
#include "options.h"
#include "timed_server.h"

namespace zeto::timed {
namespace {

using test_client::fetch;
using test_client::status_of;

// Requires a newline on both sides, so a sample ending in " 1" does not also match a line ending
// in " 10".
bool has_line(const std::string& reply, const std::string& line) {
  return reply.find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, ShowTheClockStateAndUnavailableAnswersAndHealthFollowsTheClock) {
  const int log_fd = ::memfd_create("timed-log", MFD_CLOEXEC);
  std::atomic<bool> synchronised{false};
  {
    LineLog log(log_fd);
    Options o;
    o.port = 0;
    o.tokens = {"ZETO-3.7-HT"};
    o.metrics_listen = "127.0.0.1";
    o.metrics_port = 0;
    // The server takes its clock state from this lambda, which reads the atomic flag the test
    // thread sets. The page prints 2500 as 0.002500 seconds and 16'000'000 as 16.000000, so the
    // second value is in microseconds.
    TimedServer server(o, 2, log, [&synchronised] {
      return ClockState{synchronised.load(), synchronised.load() ? 2500 : 16'000'000};
    });
    // Port 0 on both listeners lets the system pick; the asserts require the metrics port to be
    // distinct from the time port.
    ASSERT_EQ(server.start(), "");
    ASSERT_GT(server.metrics_port(), 0);
    ASSERT_NE(server.metrics_port(), server.port());

    // While unsynchronised, a time request gets 503 and is counted under outcome "unavailable",
    // not "time".
    EXPECT_EQ(status_of(fetch(server.port(), "/time/?ZETO-3.7-HT")), 503);
    std::string page = fetch(server.metrics_port(), "/metrics");
    EXPECT_TRUE(has_line(page, "zeto_timed_requests_total{outcome=\"unavailable\"} 1")) << page;
    EXPECT_TRUE(has_line(page, "zeto_timed_requests_total{outcome=\"time\"} 0")) << page;
    EXPECT_TRUE(has_line(page, "zeto_timed_clock_synchronised 0")) << page;
    EXPECT_TRUE(has_line(page, "zeto_timed_clock_estimated_error_seconds 16.000000")) << page;
    const std::string sick = fetch(server.metrics_port(), "/health");
    EXPECT_EQ(status_of(sick), 503) << sick;

    // The flag flips without restarting the server, so the counters carry over: "unavailable"
    // stays 1 and "time" becomes 1.
    synchronised = true;
    EXPECT_EQ(status_of(fetch(server.port(), "/time/?ZETO-3.7-HT")), 200);
    page = fetch(server.metrics_port(), "/metrics");
    EXPECT_TRUE(has_line(page, "zeto_timed_requests_total{outcome=\"unavailable\"} 1")) << page;
    EXPECT_TRUE(has_line(page, "zeto_timed_requests_total{outcome=\"time\"} 1")) << page;
    EXPECT_TRUE(has_line(page, "zeto_timed_clock_synchronised 1")) << page;
    EXPECT_TRUE(has_line(page, "zeto_timed_clock_estimated_error_seconds 0.002500")) << page;
    const std::string well = fetch(server.metrics_port(), "/health");
    EXPECT_EQ(status_of(well), 200) << well;
    // A healthy /health reply ends with the body "ok\n" right after the headers.
    EXPECT_TRUE(well.ends_with("\r\n\r\nok\n")) << well;
    server.stop();
    log.close();
  }
  ::close(log_fd);
}

}  // namespace
}  // namespace zeto::timed
