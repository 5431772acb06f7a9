// httplib::Server with an epoll connection layer.
//
// The stock server gives every connection a thread of its own, polls before
// each read and write and sends headers and body as two packets. Here the
// library still accepts, parses, routes and logs, but a few event-loop threads
// own the connections: each reads whatever arrived on its ready sockets, runs
// complete requests through the library's parser and sends each reply with a
// single send(). One thread thus answers many clients without a context switch
// per request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <vector>

namespace zeto::timed {

class TimedServer : public httplib::Server {
 public:
  explicit TimedServer(int loop_threads);
  ~TimedServer() override;

  // Closes all connections and ends the loop threads. Call after the listener
  // returned; the destructor does it too.
  void close_connections();

  // Hides the base version to keep a copy: requests refused before they reach
  // the library's parser are logged with it too.
  TimedServer& set_logger(httplib::Logger logger);

 private:
  class Loop;
  class Connection;
  class BufferStream;

  bool process_and_close_socket(socket_t sock) override;
  // Runs one framed request through the library; the reply is appended to out.
  bool handle(BufferStream& strm, bool last, bool& client_closes);

  httplib::Logger logger_copy_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<size_t> next_loop_{0};
};

}  // namespace zeto::timed
