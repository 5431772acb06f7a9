// zeto-timed: the time service the program asks for the current time.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_log.h"
#include "options.h"
#include "timed_server.h"

namespace {

using namespace zeto::timed;
using namespace std::chrono_literals;

// How long the log may take to write its last lines at the end. A log reader
// that stopped reading must not keep the process alive: after this it ends
// without them, well within the second a service manager allows.
constexpr auto kLogGrace = 300ms;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parse_options(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "zeto-timed: %s\n%s", parsed.error.c_str(), usage_text().c_str());
    return 2;
  }
  const Options& opt = parsed.options;
  if (opt.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }

  // Block the signals we act on in every thread; the main thread waits for
  // them. SIGHUP among them: its default action would end the service with
  // no log line and a status systemd takes for a clean stop, never restarting it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a vanished client or log reader must not end us

  LineLog log(2);
  const int threads = effective_threads(opt, std::thread::hardware_concurrency());
  TimedServer server(opt, threads, log);
  const std::string error = server.start();
  if (!error.empty()) {
    log.write_line("zeto-timed: " + error);
    if (!log.close(kLogGrace)) std::_Exit(1);
    return 1;
  }
  log.write_line(std::string("zeto-timed: listening on ") + (opt.tls_cert.empty() ? "" : "https://") +
                 host_for_display(opt.listen) + ":" + std::to_string(server.port()) + " (" + std::to_string(threads) +
                 " threads)");
  if (server.metrics_port() >= 0) {
    log.write_line("zeto-timed: metrics on http://" + host_for_display(opt.metrics_listen) + ":" +
                   std::to_string(server.metrics_port()) + "/metrics and /health");
  }
  if (opt.ignore_clock_state) {
    log.write_line(
        "zeto-timed: --ignore-clock-state: serving the time without checking that the host clock is synchronised");
  }
  server.check_clock();

  // The deadline and the first-byte time-out are checked four times per the
  // shorter one: a client is cut off at most a quarter of it late.
  auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(opt.deadline_seconds));
  if (opt.first_byte_millis > 0)
    period = std::min(period, std::chrono::nanoseconds(std::chrono::milliseconds(opt.first_byte_millis)));
  const auto sweep = period / 4;
  const timespec sweep_interval{static_cast<time_t>(sweep.count() / 1'000'000'000),
                                static_cast<long>(sweep.count() % 1'000'000'000)};
  int sig = -1;
  while (sig != SIGTERM && sig != SIGINT) {
    sig = sigtimedwait(&signals, nullptr, &sweep_interval);
    if (sig < 0) {
      server.cut_overdue_connections();
      server.check_clock();
    }
    // Nothing to reload: the options live on the command line.
    if (sig == SIGHUP) log.write_line("zeto-timed: SIGHUP, still serving (nothing to reload)");
  }
  log.write_line(std::string("zeto-timed: ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + ", stopping");
  server.stop();
  log.write_line("zeto-timed: stopped");
  if (!log.close(kLogGrace)) std::_Exit(0);
  return 0;
}
