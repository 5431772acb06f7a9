#include "timed_server.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "time_reply.h"

namespace zeto::timed {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kListenBacklog = 1024;
// One request per synchronisation: a client that is quiet this long is done.
constexpr unsigned kIdleTimeoutSeconds = 2;
// A request of ours is one short line and a few headers; the library refuses
// requests that do not fit (431/414) and never holds more per connection.
constexpr std::size_t kConnectionMemoryBytes = 16 * 1024;
// Descriptors besides the connections: listening socket, stdio, the log, and
// an epoll set and a wake-up pipe per worker thread.
constexpr int kSpareFiles = 64;
// Longest sleep of a worker when the library names no time-out.
constexpr int kMaxWaitMillis = 1000;
// Pause of a worker whose library asks to be run at once again while a
// connection still has unread input.
constexpr int kBusyWaitMillis = 1;
// Longest sleep of a worker whose library asks to be run at once although no
// connection has input (see run_worker); it still wakes on every event, this
// only bounds how late the library's idle time-outs are checked.
constexpr int kQuietWaitMillis = 250;
// GnuTLS priorities: TLS 1.2 only (why: where they are passed on).
constexpr const char* kTlsPriorities = "NORMAL:-VERS-TLS1.3";
// Status logged for a connection cut off before it delivered a request; as in
// other servers' logs, nothing is sent to the client.
constexpr int kTimedOutStatus = 408;
// Told to clients while the host clock is not fit to serve: a daemon that
// lost its servers or a restored VM needs a while; clients should not hammer us.
constexpr int kRetryAfterSeconds = 60;
// Status logged for bytes that were no request the library could read.
constexpr int kBadRequestStatus = 400;

// How a request ended, as /metrics counts it: what the log's status tells.
enum Outcome : std::size_t { kTime, kOutdated, kUnavailable, kNotFound, kRejected, kTimedOut, kOutcomes };
constexpr const char* kOutcomeNames[kOutcomes] = {"time",      "outdated", "unavailable",
                                                  "not_found", "rejected", "timed_out"};

// Which cap refused a connection, as /metrics counts it.
enum Cap : std::size_t { kAddressCap, kNetworkCap, kCaps };
constexpr const char* kCapNames[kCaps] = {"address", "network"};

struct ClientAddress {
  std::string ip;
  int port = -1;
};

// The address as text is also the key for counting connections per client.
ClientAddress describe(const sockaddr* addr) {
  ClientAddress out;
  char text[INET6_ADDRSTRLEN] = "";
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    out.port = ntohs(in->sin_port);
  } else if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    out.port = ntohs(in6->sin6_port);
  }
  out.ip = text;
  return out;
}

// A plain-text reply; `mode` says whether the library copies `body` or keeps pointing at it.
MHD_Response* text_response(std::string_view body, MHD_ResponseMemoryMode mode) {
  MHD_Response* reply = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), mode);
  if (reply != nullptr) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  return reply;
}

// What we keep per connection; the library hands it back in every callback.
// Only the worker thread that owns the connection touches it, except for the
// members the deadline sweep reads (marked).
struct Connection {
  Connection* prev = nullptr;  // deadline list, under Impl::deadline_mutex
  Connection* next = nullptr;
  int fd = -1;
  MHD_Connection* handle = nullptr;
  std::size_t own_index = 0;  // in the worker's own_connections
  ClientAddress peer;
  std::string network;  // counted for the per-network cap; "" while it is off
  // Steady-clock nanoseconds since which a complete request is awaited; read by the sweep.
  std::atomic<std::int64_t> waiting_since{0};
  std::atomic<bool> cut{false};   // set by the sweep
  std::int64_t connected_at = 0;  // steady-clock nanoseconds; read by the sweep
  bool spoke = false;             // the sweep saw a byte from the client; sweep only
  bool answered_any = false;      // a keep-alive connection cut while idle is no failed request
  bool counted = false;           // the current request's outcome is counted already

  // The request in progress.
  bool in_request = false;  // the request line has arrived
  bool headers_done = false;
  std::string method;
  std::string target;  // raw, as the client sent it
};

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

bool announces_body(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr && std::string_view(length) != "0") return true;
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

// Whether the client sent any data on the socket. The library tells nothing
// of a request line it could not read (it closes the connection), so this
// tells such a client from one that connected and left without a word.
bool client_sent_data(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return false;
  }
  // The kernel counts the client's FIN as one byte, and once the socket is
  // shut down its state no longer tells whether a FIN came. One byte of data
  // alone is never refused either: the library waits for the line's end.
  return info.tcpi_bytes_received > 1;
}

// Whether the client sent anything at all, even a lone FIN: one that hung up
// is closed by the library without our help.
bool received_any(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return true;  // unknown: leave it to the deadline
  }
  return info.tcpi_bytes_received > 0;
}

std::string read_file(const std::string& path, std::string& error) {
  std::string data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return data;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);
  return data;
}

}  // namespace

// The library's own worker threads stall when one wait returns a full batch of
// events (then it waits again, blocking, before handling them): with more
// than 128 busy connections a worker sleeps until its idle time-out. So each
// worker thread here runs a daemon of its own without blocking inside the
// library: it waits on the daemon's epoll set itself and then lets the daemon
// handle everything that is ready.
struct Worker {
  MHD_Daemon* daemon = nullptr;
  int wake_fd = -1;
  std::thread thread;
};

struct TimedServer::Impl {
  Impl(const Options& o, int t, LineLog& l, ClockStateReader r)
      : options(o), threads(std::max(1, t)), log(l), read_clock(std::move(r)) {}

  Options options;
  int threads;
  LineLog& log;
  ClockStateReader read_clock;
  // Whether the clock was fit to serve at the last look: -1 before the first.
  std::atomic<int> clock_fit{-1};
  int listen_fd = -1;
  int bound_port = -1;
  bool listens_on_ipv6 = false;
  std::vector<Worker> workers;
  std::atomic<bool> stopping{false};
  MHD_Response* not_found = nullptr;
  MHD_Response* outdated = nullptr;
  MHD_Response* unsynchronised = nullptr;
  std::string tls_cert;  // the library keeps pointers to these while it runs
  std::string tls_key;

  std::mutex deadline_mutex;
  Connection* first = nullptr;

  // Open connections per client address and per client network (only with
  // the per-network cap on), across all workers; and connections refused for
  // either cap since the last report.
  std::mutex caps_mutex;
  std::unordered_map<std::string, int> open_per_address;
  std::unordered_map<std::string, int> open_per_network;
  std::unordered_map<std::string, int> refused_per_address;
  std::unordered_map<std::string, int> refused_per_network;

  // For /metrics; bumped by every worker thread.
  std::array<std::atomic<std::uint64_t>, kOutcomes> requests{};
  std::array<std::atomic<std::uint64_t>, kCaps> refused_connections{};
  std::atomic<std::uint64_t> cut_connections{0};
  MHD_Daemon* metrics_daemon = nullptr;
  int metrics_port = -1;

  void count(Outcome outcome) { requests[outcome].fetch_add(1, std::memory_order_relaxed); }

  ~Impl() {
    stop();
    if (not_found) MHD_destroy_response(not_found);
    if (outdated) MHD_destroy_response(outdated);
    if (unsynchronised) MHD_destroy_response(unsynchronised);
  }

  // Whether the time may be served now. Logs a change of state once: the
  // thread that swaps the stored state writes the line.
  bool clock_servable() {
    if (options.ignore_clock_state) return true;
    const ClockState state = read_clock();
    const int fit = clock_fit_to_serve(state, options.max_error_millis) ? 1 : 0;
    if (clock_fit.exchange(fit) != fit) {
      log.write_line("zeto-timed: host clock " + describe_clock_state(state) +
                     (fit                  ? ": serving the time"
                      : state.synchronised ? " (over " + std::to_string(options.max_error_millis) +
                                                 " ms): answering 503 until it is within"
                                           : ": answering 503 until it is"));
    }
    return fit == 1;
  }

  void stop() {
    stopping = true;
    if (metrics_daemon) MHD_stop_daemon(metrics_daemon);  // closes its listening socket too
    metrics_daemon = nullptr;
    for (Worker& w : workers) {
      const std::uint64_t one = 1;
      if (w.wake_fd >= 0) {
        [[maybe_unused]] const auto n = ::write(w.wake_fd, &one, sizeof one);
      }
    }
    for (Worker& w : workers) {
      if (w.thread.joinable()) w.thread.join();
      if (w.daemon) {
        // Every daemon would close the shared listening socket; quiesced, none does.
        MHD_quiesce_daemon(w.daemon);
        MHD_stop_daemon(w.daemon);
      }
      if (w.wake_fd >= 0) ::close(w.wake_fd);
    }
    workers.clear();
    if (listen_fd >= 0) ::close(listen_fd);
    listen_fd = -1;
  }

  void write_log(const Connection& c, std::string_view method, std::string_view target, int status) {
    log.write_line(
        format_log_line(to_utc(std::chrono::system_clock::now()), c.peer.ip, c.peer.port, method, target, status));
  }

  std::string bind_listener() { return bind_socket(options.listen, options.port, listen_fd, bound_port); }

  std::string bind_socket(const std::string& host, int port, int& fd_out, int& port_out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(port);
    const std::string failure = "cannot listen on " + host_for_display(host) + ":" + port_text;
    if (getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found) != 0 || found == nullptr) {
      return failure;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Plain SO_REUSEADDR, no SO_REUSEPORT: a second instance must not share the port silently.
    int yes = 1;
    const bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                    ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0;
    freeaddrinfo(found);
    if (!ok) {
      if (fd >= 0) ::close(fd);
      return failure;
    }
    fd_out = fd;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    port_out = describe(reinterpret_cast<const sockaddr*>(&local)).port;
    if (&fd_out == &listen_fd) listens_on_ipv6 = local.ss_family == AF_INET6;
    return "";
  }

  // Raises the soft file limit as far as the connection cap needs, or lowers
  // the cap, so that the library never meets "too many open files".
  void fit_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t needed = static_cast<rlim_t>(options.max_connections) + kSpareFiles;
    if (limit.rlim_cur >= needed) return;
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= needed) return;
    const int fitting = limit.rlim_cur > kSpareFiles * 2 ? static_cast<int>(limit.rlim_cur) - kSpareFiles : kSpareFiles;
    log.write_line("zeto-timed: open file limit " + std::to_string(limit.rlim_cur) + ", serving at most " +
                   std::to_string(fitting) + " connections");
    options.max_connections = fitting;
  }

  // This worker thread's open connections: the library calls back on the
  // thread that runs it.
  static thread_local std::vector<Connection*> own_connections;

  // Whether any connection of this worker has input the library has not read
  // yet: bytes in the socket, or a TLS record GnuTLS has decrypted already.
  static bool input_waiting() {
    for (const Connection* c : own_connections) {
      int unread = 0;
      if (::ioctl(c->fd, FIONREAD, &unread) == 0 && unread > 0) return true;
      const auto* tls = MHD_get_connection_info(c->handle, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      if (tls != nullptr && tls->tls_session != nullptr &&
          gnutls_record_check_pending(static_cast<gnutls_session_t>(tls->tls_session)) > 0) {
        return true;
      }
    }
    return false;
  }

  static void run_worker(Impl& self, Worker& w) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(w.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    pollfd waits[2] = {{info ? info->epoll_fd : -1, POLLIN, 0}, {w.wake_fd, POLLIN, 0}};
    bool idle_round = false;
    while (!self.stopping.load(std::memory_order_relaxed)) {
      MHD_UNSIGNED_LONG_LONG timeout = kMaxWaitMillis;
      int wait = kMaxWaitMillis;
      if (MHD_get_timeout(w.daemon, &timeout) == MHD_YES && timeout < static_cast<unsigned>(kMaxWaitMillis)) {
        wait = static_cast<int>(timeout);
      }
      // The library asks to be run at once while it has work it can do
      // without news (input it read only in part), but also, wrongly, for
      // every connection in a TLS handshake: GnuTLS reads those sockets
      // itself, so the library never learns they ran dry and keeps them
      // "ready" until the handshake ends. Honouring that polled each such
      // connection every millisecond. So after one round that brought
      // nothing, look whether any input is really waiting; if none, wait on
      // the epoll set, which is edge-triggered and wakes us for any new byte.
      bool quiet = false;
      if (wait == 0 && idle_round) {
        quiet = !input_waiting();
        wait = quiet ? kQuietWaitMillis : kBusyWaitMillis;
      }
      // After a busy pause the next round runs at once; after a quiet wait
      // that brought nothing, the next one looks again.
      idle_round = ::poll(waits, 2, wait) == 0 && (wait == 0 || quiet);
      MHD_run(w.daemon);
    }
  }

  // Sums up refused connections per address and per network, one line each,
  // and forgets them.
  void report_refusals() {
    std::unordered_map<std::string, int> by_address;
    std::unordered_map<std::string, int> by_network;
    {
      std::lock_guard lock(caps_mutex);
      by_address.swap(refused_per_address);
      by_network.swap(refused_per_network);
    }
    for (const auto& [address, count] : by_address) {
      log.write_line("zeto-timed: refused " + std::to_string(count) + " connections from " + host_for_display(address) +
                     ", " + std::to_string(options.max_per_address) + " open already");
    }
    for (const auto& [network, count] : by_network) {
      log.write_line("zeto-timed: refused " + std::to_string(count) + " connections from network " + network + ", " +
                     std::to_string(options.max_per_network) + " open already");
    }
  }

  // The key an address counts under for the per-network cap; "" while the cap
  // is off, and for an address we cannot place (its own cap still holds).
  std::string network_key(const std::string& address) const {
    return options.max_per_network > 0 ? client_network(address) : std::string();
  }

  static bool at_cap(const std::unordered_map<std::string, int>& open, const std::string& key, int cap) {
    const auto found = open.find(key);
    return found != open.end() && found->second >= cap;
  }

  // Connections are counted when the library reports them open; several
  // workers accepting at once may let one in per worker beyond a cap.
  static MHD_Result on_accept(void* cls, const sockaddr* addr, socklen_t) {
    auto& self = *static_cast<Impl*>(cls);
    const std::string address = describe(addr).ip;
    const std::string network = self.network_key(address);
    std::lock_guard lock(self.caps_mutex);
    if (at_cap(self.open_per_address, address, self.options.max_per_address)) {
      ++self.refused_per_address[address];
      self.refused_connections[kAddressCap].fetch_add(1, std::memory_order_relaxed);
      return MHD_NO;
    }
    if (!network.empty() && at_cap(self.open_per_network, network, self.options.max_per_network)) {
      ++self.refused_per_network[network];
      self.refused_connections[kNetworkCap].fetch_add(1, std::memory_order_relaxed);
      return MHD_NO;
    }
    return MHD_YES;
  }

  // One connection fewer under `key`; a key with none open is forgotten.
  static void release(std::unordered_map<std::string, int>& open, const std::string& key) {
    const auto found = open.find(key);
    if (found != open.end() && --found->second <= 0) open.erase(found);
  }

  static void on_library_message(void* cls, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    static_cast<Impl*>(cls)->log.write_line("zeto-timed: " + std::string(line));
    // The library names the status of a request it refuses before handing it
    // over only here, on the worker thread that then closes that connection.
    static constexpr std::string_view kStatusIntro = "HTTP response code is ";
    if (const auto at = line.find(kStatusIntro); at != std::string_view::npos) {
      refused_status = std::atoi(text + at + kStatusIntro.size());
    }
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Connection;
      c->waiting_since = steady_now();
      c->connected_at = c->waiting_since;
      c->handle = connection;
      c->own_index = own_connections.size();
      own_connections.push_back(c);
      if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        c->fd = info->connect_fd;
      }
      if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        c->peer = describe(info->client_addr);
      }
      c->network = self.network_key(c->peer.ip);
      {
        std::lock_guard lock(self.caps_mutex);
        ++self.open_per_address[c->peer.ip];
        if (!c->network.empty()) ++self.open_per_network[c->network];
      }
      {
        std::lock_guard lock(self.deadline_mutex);
        c->next = self.first;
        if (self.first) self.first->prev = c;
        self.first = c;
      }
      *socket_context = c;
      return;
    }
    auto* c = static_cast<Connection*>(*socket_context);
    if (c == nullptr) return;
    // At the end the daemons close their connections on the stopping thread.
    if (c->own_index < own_connections.size() && own_connections[c->own_index] == c) {
      own_connections.back()->own_index = c->own_index;
      own_connections[c->own_index] = own_connections.back();
      own_connections.pop_back();
    }
    {
      // The library closes the socket only after this returns, so the sweep
      // never shuts down a descriptor that was reused meanwhile.
      std::lock_guard lock(self.deadline_mutex);
      if (c->prev) c->prev->next = c->next;
      if (c->next) c->next->prev = c->prev;
      if (self.first == c) self.first = c->next;
    }
    {
      std::lock_guard lock(self.caps_mutex);
      release(self.open_per_address, c->peer.ip);
      if (!c->network.empty()) release(self.open_per_network, c->network);
    }
    if (!c->answered_any) {
      if (c->cut) {
        self.write_log(*c, "-", "-", kTimedOutStatus);
        self.count(kTimedOut);
      } else if (client_sent_data(c->fd)) {
        // Refused before any request was read: a request line or version the
        // library rejects. It may have answered (505); else it closed at once,
        // which other servers log as a bad request.
        const int status = refused_status > 0 ? refused_status : kBadRequestStatus;
        self.write_log(*c, "-", c->in_request ? std::string_view(c->target) : "-", status);
        self.count(kRejected);
      }
    }
    refused_status = 0;
    delete c;
    *socket_context = nullptr;
  }

  // Status of the refusal the library last reported on this worker thread; 0: none.
  static thread_local int refused_status;

  static Connection* connection_of(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  // Called with the raw request target as soon as the request line is read.
  static void* on_request_line(void*, const char* uri, MHD_Connection* connection) {
    Connection* c = connection_of(connection);
    if (c == nullptr) return nullptr;
    c->in_request = true;
    c->headers_done = false;
    c->counted = false;
    c->method.assign(1, '-');  // known once the headers are complete
    c->target.assign(uri ? uri : "");
    return c;
  }

  static void on_request_done(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    Connection* c = connection_of(connection);
    if (c == nullptr) return;
    int status = 0;
    if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS)) {
      status = static_cast<int>(info->http_status);
    }
    refused_status = 0;  // a refusal of a request handed over is logged here, not at the close
    if (status == 0 && (c->cut || code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED)) {
      status = kTimedOutStatus;
    }
    // A client that hung up mid-request got no answer and leaves no line.
    if (status != 0) {
      c->answered_any = true;
      // Ours are counted where they are answered; the rest the library refused or the deadline cut.
      if (!c->counted) self.count(status == kTimedOutStatus ? kTimedOut : kRejected);
      self.write_log(*c, c->in_request ? std::string_view(c->method) : "-",
                     c->in_request ? std::string_view(c->target) : "-", status);
    }
    c->in_request = false;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                               const char*, size_t* upload_data_size, void** req_cls) {
    auto& self = *static_cast<Impl*>(cls);
    auto* c = static_cast<Connection*>(*req_cls);
    if (c == nullptr) return MHD_NO;
    if (!c->headers_done) {
      c->headers_done = true;
      c->method.assign(method);
      // From here the next request is awaited, whenever it comes.
      c->waiting_since = steady_now();
      // The reply to a GET is queued on the next call: queued now, the
      // library would end the connection instead of keeping it alive. Nothing
      // here takes a body: answering before it is read makes the library close
      // without reading it.
      if (announces_body(connection) || (c->method != "GET" && c->method != "HEAD")) {
        return self.answer(connection, *c);
      }
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;  // not reached: bodies are answered before they are read
      return MHD_YES;
    }
    return self.answer(connection, *c);
  }

  MHD_Result answer(MHD_Connection* connection, Connection& c) {
    c.counted = true;
    switch (classify_request(c.method, c.target, options.tokens)) {
      case ReplyKind::Time: {
        // Time we cannot vouch for is worse than none: clients then ask again later or elsewhere.
        if (!clock_servable()) {
          count(kUnavailable);
          return MHD_queue_response(connection, MHD_HTTP_SERVICE_UNAVAILABLE, unsynchronised);
        }
        count(kTime);
        // Taken as late as the library lets us: it sends the reply as soon as it is queued.
        MHD_Response* reply =
            text_response(format_time_reply(to_utc(std::chrono::system_clock::now())), MHD_RESPMEM_MUST_COPY);
        if (reply == nullptr) return MHD_NO;
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, reply);
        MHD_destroy_response(reply);
        return queued;
      }
      case ReplyKind::Outdated:
        count(kOutdated);
        return MHD_queue_response(connection, MHD_HTTP_OK, outdated);
      case ReplyKind::NotFound:
        break;
    }
    count(kNotFound);
    return MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, not_found);
  }

  // ---- the metrics listener

  std::string render_metrics() {
    std::string out;
    auto metric = [&out](const char* name, const char* type, const char* help) {
      out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    metric("zeto_timed_requests_total", "counter", "Requests by how they ended.");
    for (std::size_t i = 0; i < kOutcomes; ++i) {
      out += std::string("zeto_timed_requests_total{outcome=\"") + kOutcomeNames[i] + "\"} " +
             std::to_string(requests[i].load(std::memory_order_relaxed)) + "\n";
    }
    metric("zeto_timed_connections_refused_total", "counter",
           "Connections refused because their address or network had too many open, by that cap.");
    for (std::size_t i = 0; i < kCaps; ++i) {
      out += std::string("zeto_timed_connections_refused_total{reason=\"") + kCapNames[i] + "\"} " +
             std::to_string(refused_connections[i].load(std::memory_order_relaxed)) + "\n";
    }
    metric("zeto_timed_connections_cut_total", "counter",
           "Connections cut off for sending nothing in time or no complete request by the deadline.");
    out += "zeto_timed_connections_cut_total " + std::to_string(cut_connections.load(std::memory_order_relaxed)) + "\n";
    metric("zeto_timed_log_lines_dropped_total", "counter", "Log lines dropped while stderr did not keep up.");
    out += "zeto_timed_log_lines_dropped_total " + std::to_string(log.dropped_lines()) + "\n";
    // Read now rather than remembered: the gauges must not lag behind the clock.
    const ClockState state = read_clock();
    metric("zeto_timed_clock_synchronised", "gauge", "1 while the kernel counts the host clock as synchronised.");
    out += std::string("zeto_timed_clock_synchronised ") + (state.synchronised ? "1" : "0") + "\n";
    metric("zeto_timed_clock_estimated_error_seconds", "gauge", "The kernel's estimate of the host clock's error.");
    char error[32];
    std::snprintf(error, sizeof error, "%.6f", static_cast<double>(state.estimated_error_micros) / 1e6);
    out += std::string("zeto_timed_clock_estimated_error_seconds ") + error + "\n";
    return out;
  }

  static MHD_Result on_metrics_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                       const char*, const char*, size_t*, void**) {
    auto& self = *static_cast<Impl*>(cls);
    const std::string_view path(url ? url : "");
    std::string body = "Not Found\n";
    unsigned status = MHD_HTTP_NOT_FOUND;
    const char* type = "text/plain";
    if (std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
      // Falls through to 404 like the time port: nothing here takes a body.
    } else if (path == "/metrics") {
      body = self.render_metrics();
      status = MHD_HTTP_OK;
      type = "text/plain; version=0.0.4; charset=utf-8";
    } else if (path == "/health") {
      // Healthy means: a time request now would get the time.
      const bool ok = !self.stopping.load() && self.clock_servable();
      body = ok ? "ok\n" : "unavailable: the host clock is not synchronised\n";
      status = ok ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE;
    }
    MHD_Response* reply = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (reply == nullptr) return MHD_NO;
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result queued = MHD_queue_response(connection, status, reply);
    MHD_destroy_response(reply);
    return queued;
  }

  // A few scrapes a minute: one thread of the library's own is plenty.
  std::string start_metrics() {
    if (options.metrics_listen.empty()) return "";
    int fd = -1;
    std::string error = bind_socket(options.metrics_listen, options.metrics_port, fd, metrics_port);
    if (!error.empty()) return error;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    if (local.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    metrics_daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::on_metrics_request, this, MHD_OPTION_EXTERNAL_LOGGER,
                         &Impl::on_library_message, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_TIMEOUT,
                         10u, MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_END);
    if (metrics_daemon == nullptr) {
      ::close(fd);
      return "cannot start the metrics service";
    }
    return "";
  }
};

thread_local int TimedServer::Impl::refused_status = 0;
thread_local std::vector<Connection*> TimedServer::Impl::own_connections;

TimedServer::TimedServer(const Options& options, int threads, LineLog& log, ClockStateReader read_clock)
    : impl_(std::make_unique<Impl>(options, threads, log, std::move(read_clock))) {}

TimedServer::~TimedServer() = default;

int TimedServer::port() const { return impl_->bound_port; }

int TimedServer::metrics_port() const { return impl_->metrics_port; }

std::string TimedServer::start() {
  Impl& s = *impl_;
  std::string error;
  if (!s.options.tls_cert.empty()) {
    s.tls_cert = read_file(s.options.tls_cert, error);
    if (error.empty()) s.tls_key = read_file(s.options.tls_key, error);
    if (!error.empty()) return error;
  }
  s.fit_file_limit();
  error = s.bind_listener();
  if (!error.empty()) return error;

  static const std::string kNotFound = "Not Found\n";
  static const std::string kOutdated = outdated_reply();
  s.not_found = text_response(kNotFound, MHD_RESPMEM_PERSISTENT);
  s.outdated = text_response(kOutdated, MHD_RESPMEM_PERSISTENT);
  // No reply marker: no reader may take this for a time.
  static const std::string kUnsynchronised = "Service Unavailable: the server's clock is not synchronised\n";
  s.unsynchronised = text_response(kUnsynchronised, MHD_RESPMEM_PERSISTENT);
  if (s.not_found == nullptr || s.outdated == nullptr || s.unsynchronised == nullptr) return "cannot create replies";
  if (MHD_add_response_header(s.unsynchronised, MHD_HTTP_HEADER_RETRY_AFTER,
                              std::to_string(kRetryAfterSeconds).c_str()) != MHD_YES) {
    return "cannot create replies";
  }

  unsigned flags = MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
  if (s.listens_on_ipv6) flags |= MHD_USE_IPv6;
  if (!s.tls_cert.empty()) flags |= MHD_USE_TLS;

  // Each worker takes its share of the connections; they all accept from the one listening socket.
  const int per_worker = (s.options.max_connections + s.threads - 1) / s.threads;
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_LISTEN_SOCKET, s.listen_fd, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, per_worker, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemoryBytes), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::on_connection), &s},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::on_request_line), &s},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::on_request_done), &s},
      {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
  };
  if (!s.tls_cert.empty()) {
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, s.tls_cert.data()});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, s.tls_key.data()});
    // TLS 1.2 only: after a TLS 1.3 handshake the library leaves the request
    // that came with the client's last handshake message unread until the
    // next network event, typically the client's delayed ACK 40 ms later.
    // That would put the time in the reply 40 ms late, and only on the way in.
    items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});

  s.workers.resize(static_cast<std::size_t>(s.threads));
  for (Worker& w : s.workers) {
    // The logger goes first: options read before it would report through the
    // library's default, a blocking write to stderr.
    w.daemon = MHD_start_daemon(flags, 0, &Impl::on_accept, &s, &Impl::on_request, &s, MHD_OPTION_EXTERNAL_LOGGER,
                                &Impl::on_library_message, &s, MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    w.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.daemon == nullptr || w.wake_fd < 0) {
      return s.tls_cert.empty() ? "cannot start the HTTP service"
                                : "cannot start the HTTPS service (certificate or key?)";
    }
  }
  error = s.start_metrics();
  if (!error.empty()) return error;
  for (Worker& w : s.workers) w.thread = std::thread([&s, &w] { Impl::run_worker(s, w); });
  return "";
}

void TimedServer::cut_overdue_connections() {
  Impl& s = *impl_;
  const std::int64_t limit =
      steady_now() -
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(s.options.deadline_seconds)).count();
  const std::int64_t silent_limit = s.options.first_byte_millis > 0
                                        ? steady_now() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             std::chrono::milliseconds(s.options.first_byte_millis))
                                                             .count()
                                        : std::numeric_limits<std::int64_t>::min();
  s.report_refusals();
  std::lock_guard lock(s.deadline_mutex);
  for (Connection* c = s.first; c != nullptr; c = c->next) {
    bool overdue = c->waiting_since.load(std::memory_order_relaxed) < limit;
    if (!overdue && !c->spoke && c->connected_at < silent_limit) {
      c->spoke = received_any(c->fd);
      overdue = !c->spoke;
    }
    if (overdue && !c->cut.exchange(true)) {
      s.cut_connections.fetch_add(1, std::memory_order_relaxed);
      // The library sees the end of the stream and closes the connection itself.
      ::shutdown(c->fd, SHUT_RDWR);
    }
  }
}

void TimedServer::check_clock() { impl_->clock_servable(); }

void TimedServer::stop() { impl_->stop(); }

}  // namespace zeto::timed
