// The HTTP side of zeto-timed, on libmicrohttpd: the library accepts, parses,
// times out idle connections and caps the open connections; this class decides
// the replies, logs every request, and adds caps per client address and (when
// asked) per client network, and a deadline from connecting to a complete
// request (the library's time-out starts again with every byte, however
// slowly they come).
#pragma once

#include <memory>
#include <string>

#include "clock_state.h"
#include "line_log.h"
#include "options.h"

namespace zeto::timed {

class TimedServer {
 public:
  // read_clock tells whether the host clock may be served; unless
  // options.ignore_clock_state, it is asked before every time reply.
  TimedServer(const Options& options, int threads, LineLog& log, ClockStateReader read_clock = read_host_clock_state);
  ~TimedServer();
  TimedServer(const TimedServer&) = delete;
  TimedServer& operator=(const TimedServer&) = delete;

  // Binds and starts the worker threads. Returns an error text or "".
  std::string start();

  // The bound port (useful with --port 0), after start().
  int port() const;

  // The bound port of the --metrics listener (useful with port 0), or -1 without one.
  int metrics_port() const;

  // Shuts down connections that took longer than the deadline to deliver a
  // request, and logs the connections refused since the last call (one line
  // per address or network). Call a few times per deadline.
  void cut_overdue_connections();

  // Reads the clock state and logs it if it changed since the last look (the
  // first look always logs). Call now and then, so that a change shows in
  // the log even while no client asks. Does nothing with ignore_clock_state.
  void check_clock();

  // Ends the workers and closes every connection.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeto::timed
