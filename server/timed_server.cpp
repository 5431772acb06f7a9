#include "timed_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "request_framing.h"

namespace zeto::timed {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 8192;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;  // nothing here takes a body
constexpr int kSweepMillis = 250;                  // timeouts are checked this often

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// Runs every task right away on the accepting thread: handing a socket to a
// loop is all process_and_close_socket() does here.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

// A complete request in memory, and the reply the library writes.
class TimedServer::BufferStream final : public httplib::Stream {
 public:
  BufferStream(std::string_view request, std::string& out, const std::string& remote_ip,
               int remote_port, const std::string& local_ip, int local_port, socket_t sock)
      : request_(request),
        out_(out),
        remote_ip_(remote_ip),
        local_ip_(local_ip),
        remote_port_(remote_port),
        local_port_(local_port),
        sock_(sock) {}

  bool is_readable() const override { return pos_ < request_.size(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - pos_);
    std::memcpy(ptr, request_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return sock_; }

 private:
  std::string_view request_;
  size_t pos_ = 0;
  std::string& out_;
  const std::string& remote_ip_;
  const std::string& local_ip_;
  int remote_port_;
  int local_port_;
  socket_t sock_;
};

class TimedServer::Connection {
 public:
  explicit Connection(int fd) : fd(fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      address_of(addr, remote_ip, remote_port);
    }
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      address_of(addr, local_ip, local_port);
    }
  }
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::string remote_ip, local_ip;
  int remote_port = -1, local_port = -1;
  std::string in;   // received, not yet answered
  std::string out;  // reply bytes the socket did not take yet
  size_t served = 0;
  bool close_after_send = false;
  bool waiting_to_write = false;
  Clock::time_point last_active = Clock::now();
  Clock::time_point partial_since{};  // first byte of an unfinished request
};

class TimedServer::Loop {
 public:
  explicit Loop(TimedServer& server) : server_(server) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { run(); });
  }

  ~Loop() {
    stop();
    ::close(wake_);
    ::close(epoll_);
  }

  void adopt(int fd) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(fd);
    }
    wake();
  }

  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
  }

 private:
  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }

  void run() {
    epoll_event events[64];
    auto next_sweep = Clock::now() + std::chrono::milliseconds(kSweepMillis);
    while (!stopping_) {
      const int n = epoll_wait(epoll_, events, 64, kSweepMillis);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
          take_inbox();
          continue;
        }
        const auto it = connections_.find(fd);
        if (it == connections_.end()) continue;
        Connection& c = *it->second;
        bool keep = true;
        if (events[i].events & EPOLLOUT) keep = on_writable(c);
        if (keep && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.waiting_to_write) {
          keep = on_readable(c);
        }
        if (!keep) connections_.erase(it);
      }
      const auto now = Clock::now();
      if (now >= next_sweep) {
        sweep(now);
        next_sweep = now + std::chrono::milliseconds(kSweepMillis);
      }
    }
    connections_.clear();
    std::lock_guard lock(mutex_);
    for (int fd : inbox_) ::close(fd);
    inbox_.clear();
  }

  void take_inbox() {
    uint64_t count;
    [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
    std::vector<int> fds;
    {
      std::lock_guard lock(mutex_);
      fds.swap(inbox_);
    }
    for (int fd : fds) {
      auto c = std::make_unique<Connection>(fd);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // c closes fd
      connections_.emplace(fd, std::move(c));
    }
  }

  // false: close the connection
  bool on_readable(Connection& c) {
    char buf[16 * 1024];
    bool peer_done = false;
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.in.empty()) c.partial_since = Clock::now();
        c.in.append(buf, static_cast<size_t>(n));
        c.last_active = Clock::now();
        if (static_cast<size_t>(n) < sizeof buf) break;
        if (c.in.size() > kMaxHeaderBytes + kMaxBodyBytes) break;  // answer before reading more
        continue;
      }
      if (n == 0) {
        peer_done = true;  // it may still wait for replies to what it sent
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (!serve_buffered(c)) return false;
    if (peer_done) {
      c.close_after_send = true;
      return c.waiting_to_write;  // otherwise everything is out already
    }
    return true;
  }

  bool serve_buffered(Connection& c) {
    while (!c.in.empty() && !c.close_after_send) {
      const Framing f = frame_request(c.in, kMaxHeaderBytes, kMaxBodyBytes);
      if (f.status == Framing::Incomplete) {
        if (f.skip > 0) c.in.erase(0, f.skip);
        break;
      }
      if (f.status != Framing::Complete) {
        reject(c, f.status == Framing::Malformed ? 400 : (f.header_too_large ? 431 : 413));
        break;
      }
      const std::string_view request(c.in.data() + f.skip, f.length);
      const bool last = c.served + 1 >= server_.keep_alive_max_count_;
      bool client_closes = false;
      BufferStream strm(request, c.out, c.remote_ip, c.remote_port, c.local_ip, c.local_port,
                        c.fd);
      const size_t reply_at = c.out.size();
      const bool ok = server_.handle(strm, last, client_closes);
      ++c.served;
      // After a request the parser refused, the framing of what follows is
      // doubtful: finish with this reply.
      const std::string_view reply = std::string_view(c.out).substr(reply_at);
      if (reply.starts_with("HTTP/1.1 400 ") || reply.starts_with("HTTP/1.1 414 ")) {
        client_closes = true;
      }
      c.in.erase(0, f.skip + f.length);
      if (!c.in.empty()) c.partial_since = Clock::now();
      if (!ok || client_closes || last) c.close_after_send = true;
    }
    return send_pending(c);
  }

  // A request the library is not shown: answer directly and close.
  void reject(Connection& c, int status) {
    const char* reason = status == 400 ? "Bad Request"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "Payload Too Large";
    c.out += "HTTP/1.1 ";
    c.out += std::to_string(status);
    c.out += ' ';
    c.out += reason;
    c.out += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    c.in.clear();
    c.close_after_send = true;
    if (server_.logger_copy_) {
      httplib::Request req;
      // Nothing was parsed; a dash stands in for method and target.
      req.method.assign(1, '-');
      req.target.assign(1, '-');
      req.remote_addr = c.remote_ip;
      req.remote_port = c.remote_port;
      httplib::Response res;
      res.status = status;
      server_.logger_copy_(req, res);
    }
  }

  bool send_pending(Connection& c) {
    size_t done = 0;
    while (done < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return false;
    }
    c.out.erase(0, done);
    if (done > 0) c.last_active = Clock::now();
    if (!c.out.empty()) {
      // Stop reading until the client takes its replies.
      if (!c.waiting_to_write) watch(c, EPOLLOUT);
      c.waiting_to_write = true;
      return true;
    }
    if (c.close_after_send) {
      ::shutdown(c.fd, SHUT_WR);
      return false;
    }
    if (c.waiting_to_write) {
      watch(c, EPOLLIN | EPOLLRDHUP);
      c.waiting_to_write = false;
    }
    return true;
  }

  bool on_writable(Connection& c) {
    if (!send_pending(c)) return false;
    // Requests that arrived while the reply was stuck are served now.
    return c.waiting_to_write ? true : serve_buffered(c);
  }

  void watch(Connection& c, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
  }

  void sweep(Clock::time_point now) {
    const auto keep_alive = std::chrono::seconds(server_.keep_alive_timeout_sec_);
    const auto read_timeout = std::chrono::seconds(server_.read_timeout_sec_) +
                              std::chrono::microseconds(server_.read_timeout_usec_);
    const auto write_timeout = std::chrono::seconds(server_.write_timeout_sec_) +
                               std::chrono::microseconds(server_.write_timeout_usec_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      const Connection& c = *it->second;
      const bool expired = !c.out.empty()  ? now - c.last_active > write_timeout
                           : !c.in.empty() ? now - c.partial_since > read_timeout
                                           : now - c.last_active > keep_alive;
      it = expired ? connections_.erase(it) : std::next(it);
    }
  }

  TimedServer& server_;
  int epoll_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> inbox_;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::thread thread_;
};

TimedServer::TimedServer(int loop_threads) {
  new_task_queue = [] { return new InlineQueue; };
  for (int i = 0; i < std::max(1, loop_threads); ++i) {
    loops_.push_back(std::make_unique<Loop>(*this));
  }
}

TimedServer::~TimedServer() { close_connections(); }

TimedServer& TimedServer::set_logger(httplib::Logger logger) {
  logger_copy_ = logger;
  httplib::Server::set_logger(std::move(logger));
  return *this;
}

void TimedServer::close_connections() {
  for (auto& loop : loops_) loop->stop();
}

bool TimedServer::process_and_close_socket(socket_t sock) {
  const int flags = fcntl(sock, F_GETFL, 0);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  loops_[next_loop_++ % loops_.size()]->adopt(sock);
  return true;
}

bool TimedServer::handle(BufferStream& strm, bool last, bool& client_closes) {
  return process_request(strm, last, client_closes, {});
}

}  // namespace zeto::timed
