// zeto-timed: the time service the program asks for the current time.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include "line_log.h"
#include "options.h"
#include "time_reply.h"
#include "timed_server.h"

namespace {

using namespace zeto::timed;
using namespace std::chrono_literals;

constexpr int kListenBacklog = 1024;
// A Windows client asks once per sync; benchmarks and proxies reuse connections.
constexpr std::size_t kKeepAliveRequests = 1000;

std::string host_for_display(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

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

  // Block the stop signals in every thread; one thread below waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a vanished client or log reader must not end us

  LineLog log(2);
  const int threads = effective_threads(opt, std::thread::hardware_concurrency());
  TimedServer server(threads);

  server.set_keep_alive_max_count(kKeepAliveRequests);

  // Plain SO_REUSEADDR: the library default SO_REUSEPORT would let a second
  // instance share the port silently.
  std::atomic<int> listen_fd{-1};
  server.set_socket_options([&listen_fd](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    listen_fd = sock;
  });

  const std::vector<std::string> tokens = opt.tokens;
  server.set_pre_routing_handler([&tokens](const httplib::Request& req, httplib::Response& res) {
    switch (classify_request(req.method, req.target, tokens)) {
      case ReplyKind::Time:
        res.status = 200;
        res.set_content(format_time_reply(to_utc(std::chrono::system_clock::now())), "text/plain");
        break;
      case ReplyKind::Outdated:
        res.status = 200;
        res.set_content(outdated_reply(), "text/plain");
        break;
      case ReplyKind::NotFound:
        res.status = 404;
        res.set_content("Not Found\n", "text/plain");
        break;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([&log](const httplib::Request& req, const httplib::Response& res) {
    log.write_line(format_log_line(to_utc(std::chrono::system_clock::now()), req.remote_addr,
                                   req.remote_port, req.method, req.target, res.status));
  });

  int port = opt.port;
  if (port == 0) {
    port = server.bind_to_any_port(opt.listen);
  } else if (!server.bind_to_port(opt.listen, port)) {
    port = -1;
  }
  if (port < 0) {
    log.write_line("zeto-timed: cannot listen on " + host_for_display(opt.listen) + ":" +
                   std::to_string(opt.port));
    return 1;
  }
  // The library listens with a tiny backlog; on Linux a second listen() raises it,
  // so a burst of new connections is not dropped.
  if (listen_fd >= 0) ::listen(listen_fd, kListenBacklog);

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> finished{false};
  std::thread signal_waiter([&] {
    const timespec poll_interval{0, 100'000'000};
    while (!finished && !stop_requested) {
      const int sig = sigtimedwait(&stop_signals, nullptr, &poll_interval);
      if (sig == SIGTERM || sig == SIGINT) {
        log.write_line(std::string("zeto-timed: ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                       ", stopping");
        stop_requested = true;
      }
    }
    // stop() only acts once the accept loop runs, hence the wait for it.
    while (!finished && !server.is_running()) std::this_thread::sleep_for(5ms);
    if (!finished) server.stop();
  });

  log.write_line("zeto-timed: listening on " + host_for_display(opt.listen) + ":" +
                 std::to_string(port) + " (" + std::to_string(threads) + " threads)");
  const bool clean = server.listen_after_bind();
  finished = true;
  signal_waiter.join();
  server.close_connections();

  const bool ok = clean || stop_requested;
  log.write_line(ok ? "zeto-timed: stopped" : "zeto-timed: listener failed");
  log.close();
  return ok ? 0 : 1;
}
