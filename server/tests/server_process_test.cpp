// Runs the real zeto-timed binary on a free loopback port and talks HTTP to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_fetch.h"
#include "sync/time_service.h"

extern char** environ;

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using zeto::timed::test_client::body_of;
using zeto::timed::test_client::count;
using zeto::timed::test_client::status_of;

const std::string kToken = "ZETO-3.7-HT";

class TimedProcess {
 public:
  // With read_log false nobody reads the service's stderr: a log reader that stalled.
  explicit TimedProcess(std::vector<std::string> args, bool read_log = true) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The machines the tests run on have no synchronised clock; the clock
    // state has tests of its own with an injected reader (clock_state_test).
    args.insert(args.begin(), "--ignore-clock-state");
    args.insert(args.begin(), ZETO_TIMED_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZETO_TIMED_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!read_log) {
      // A small pipe fills after a few dozen lines.
      fcntl(fds[0], F_SETPIPE_SZ, 4096);
      stalled_fd_ = fds[0];
      return;
    }
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        stderr_.append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }

  ~TimedProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (stalled_fd_ >= 0) ::close(stalled_fd_);
  }

  std::string log() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

  // Waits until the predicate holds for the log, at most `limit`.
  bool wait_for_log(const std::function<bool(const std::string&)>& pred, milliseconds limit = 5s) {
    const auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
      if (pred(log())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred(log());
  }

  // Port from the "listening on ADDR:PORT" line, or nullopt.
  std::optional<int> wait_listening() {
    static const std::string kListening = "listening on ";
    if (!wait_for_log([](const std::string& s) { return s.find(kListening) != std::string::npos; })) {
      return std::nullopt;
    }
    const std::string s = log();
    const size_t at = s.find(kListening);
    const size_t colon = s.find_first_of(" \n", at + kListening.size());
    const size_t port_at = s.rfind(':', colon) + 1;
    return std::stoi(s.substr(port_at, colon - port_at));
  }

  // Exit code after the process ends by itself within `limit`, or nullopt.
  std::optional<int> wait_exit(milliseconds limit = 5s) {
    const auto deadline = steady_clock::now() + limit;
    while (!exit_code_ && steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    if (exit_code_ && reader_.joinable()) reader_.join();
    return exit_code_;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stalled_fd_ = -1;
  std::optional<int> exit_code_;
  std::mutex mutex_;
  std::string stderr_;
  std::thread reader_;
};

// A TCP connection to the service, from a loopback address of our choice.
class Client {
 public:
  explicit Client(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, from, &addr.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
  }

  // Everything until the service closes, or nullopt if it is still open after `limit`.
  std::optional<std::string> read_until_closed(milliseconds limit = 5s) {
    std::string all = std::exchange(buffer_, {});
    for (;;) {
      const auto chunk = read_some(limit);
      if (!chunk) return std::nullopt;
      if (chunk->empty()) return all;
      all += *chunk;
    }
  }

  // One reply (headers and, unless `head`, a body of its Content-Length), or "" on close or time-out.
  std::string read_reply(bool head = false, milliseconds limit = 5s) {
    for (;;) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        const size_t at = lower(buffer_.substr(0, end)).find("\r\ncontent-length: ");
        if (!head && at != std::string::npos) length = std::stoul(buffer_.substr(at + 18));
        if (buffer_.size() >= end + 4 + length) {
          std::string reply = buffer_.substr(0, end + 4 + length);
          buffer_.erase(0, reply.size());
          return reply;
        }
      }
      const auto chunk = read_some(limit);
      if (!chunk || chunk->empty()) return {};
      buffer_ += *chunk;
    }
  }

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Bytes that arrived, "" when the service closed, nullopt on time-out.
  std::optional<std::string> read_some(milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// A port nobody listens on, below the range the system hands out for its own
// ends of connections: a port the system picked would be free for the next
// outgoing connection of any test running beside this one, which could take
// it before the server binds it. Each test process starts at a place of its own.
int free_port() {
  static int next = 20000 + static_cast<int>(getpid() % 500) * 20;
  for (int tries = 0; tries < 2000; ++tries) {
    const int port = next;
    next = next + 1 < 32000 ? next + 1 : 20000;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

std::string get_request(const std::string& target, const std::string& method = "GET", const std::string& headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: zeit.example\r\n" + headers + "\r\n";
}

// The time a reply names: six two-digit fields behind the marker, then ".mmm".
std::optional<sys_time<milliseconds>> reply_time(const std::string& body) {
  const std::string marker = zeto::service::kReplyMarker;
  if (body.size() != marker.size() + 16 || !body.starts_with(marker) || body[marker.size() + 12] != '.') {
    return std::nullopt;
  }
  const std::string digits = body.substr(marker.size());
  auto field = [&](int i) { return std::stoi(digits.substr(static_cast<size_t>(i) * 2, 2)); };
  const year_month_day ymd{year{2000 + field(0)}, month{static_cast<unsigned>(field(1))},
                           day{static_cast<unsigned>(field(2))}};
  return sys_days{ymd} + hours{field(3)} + minutes{field(4)} + seconds{field(5)} +
         milliseconds{std::stoi(digits.substr(13, 3))};
}

TEST(ServerProcess, AnswersTimeErrAndNotFoundAndLogsEachRequest) {
  TimedProcess server({"--port", "0", "--token", "ZETO-3.7-HT", "--token", "ZETO-3.8-HT"});
  ASSERT_TRUE(server.started());
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();

  // All on one connection: it stays open between requests.
  Client client(*port);
  ASSERT_TRUE(client.connected());
  for (const char* token : {"ZETO-3.7-HT", "ZETO-3.8-HT"}) {
    const auto before = floor<milliseconds>(system_clock::now());
    client.send(get_request(std::string("/time/?") + token));
    const std::string reply = client.read_reply();
    const auto after = floor<milliseconds>(system_clock::now());
    EXPECT_EQ(status_of(reply), 200) << reply;
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << reply;
    const auto served = reply_time(body_of(reply));
    ASSERT_TRUE(served) << reply;
    EXPECT_GE(*served, before);
    EXPECT_LE(*served, after);
  }

  client.send(get_request("/time/?ZETO-3.6-HT"));
  const std::string old = client.read_reply();
  EXPECT_EQ(status_of(old), 200);
  EXPECT_EQ(body_of(old), "#ZETO-ZEIT#ERR");

  client.send(get_request("/index.html"));
  EXPECT_EQ(status_of(client.read_reply()), 404);

  // Lines show up while the server runs, not only when it ends.
  EXPECT_TRUE(server.wait_for_log([](const std::string& s) {
    return count(s, " GET /time/?") == 3 && count(s, " GET /index.html 404") == 1;
  })) << server.log();
  EXPECT_NE(server.log().find("127.0.0.1:"), std::string::npos);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, AnswersOddRequestsWithoutReadingBodies) {
  TimedProcess server({"--port", "0"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();
  const std::string time = "/time/?" + kToken;

  std::string ranges = "Range: bytes=0-0";
  for (int i = 1; i < 2000; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool time_body;  // the body is a time reply (else: any)
    bool closes;     // the service ends the connection after the reply
    std::string logged;
  };
  const Case cases[] = {
      {"HEAD like GET, without body", get_request(time, "HEAD"), 200, false, false, " HEAD " + time + " 200"},
      {"Range ignored", get_request(time, "GET", "Range: bytes=0-1,3-4\r\n"), 200, true, false, ""},
      {"many ranges fit no request", get_request(time, "GET", ranges + "\r\n"), 431, false, true,
       " - " + time + " 431"},
      // Neither body is ever sent: the reply must not wait for it.
      {"POST refused before its body", get_request(time, "POST", "Content-Length: 100000000\r\n"), 404, false, true,
       " POST " + time + " 404"},
      {"GET with a chunked body",
       get_request(time, "GET", "Transfer-Encoding: chunked\r\n") + "1;" + std::string(10000, 'x'), 200, true, true,
       ""},
      // Refused by the library before a request was read: still one line with the client's address.
      {"no request line at all", "GARBAGE\r\n\r\n", 0, false, true, " - - 400"},
      {"an HTTP version nobody speaks", "GET /unknown-version HTTP/9.9\r\n\r\n", 505, false, true, " - - 505"},
  };
  for (const auto& c : cases) {
    Client client(*port);
    ASSERT_TRUE(client.send(c.request)) << c.name;
    const bool head = c.request.starts_with("HEAD");
    const std::string reply = client.read_reply(head);
    EXPECT_EQ(status_of(reply), c.status) << c.name << "\n" << reply;
    if (c.time_body) {
      EXPECT_TRUE(reply_time(body_of(reply))) << c.name << "\n" << reply;
    }
    if (head) {
      EXPECT_NE(reply.find("\r\nContent-Length: 27\r\n"), std::string::npos) << reply;
    }
    if (c.closes) {
      EXPECT_EQ(client.read_until_closed(), "") << c.name;
    } else {
      client.send(get_request(time));
      EXPECT_EQ(status_of(client.read_reply()), 200) << c.name << ": connection kept";
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(server.wait_for_log([&](const std::string& s) { return s.find(c.logged) != std::string::npos; }))
          << c.name << "\n"
          << server.log();
    }
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, CutsOffAClientThatNeverCompletesItsRequest) {
  TimedProcess server({"--port", "0", "--deadline", "1"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();

  // Blank lines keep the connection active for the library's idle time-out.
  Client slow(*port);
  bool closed = false;
  for (int i = 0; i < 30 && !closed; ++i) {
    slow.send("\r\n");
    closed = slow.read_until_closed(200ms).has_value();
  }
  EXPECT_TRUE(closed) << "still open after 6 s";
  EXPECT_TRUE(server.wait_for_log([](const std::string& s) { return s.find(" - - 408") != std::string::npos; }))
      << server.log();

  // A request that arrives in time is answered however slowly it came.
  Client trickle(*port);
  for (const char ch : get_request("/time/?" + kToken)) {
    trickle.send(std::string(1, ch));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status_of(trickle.read_reply()), 200);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, ClosesAConnectionThatSendsNothingLongBeforeTheDeadline) {
  TimedProcess server({"--port", "0", "--deadline", "20", "--first-byte-timeout", "300"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();

  const auto start = steady_clock::now();
  Client silent(*port);
  Client talking(*port);
  ASSERT_TRUE(talking.send("GET /ti"));  // one that has begun is left to the deadline
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(silent.read_until_closed(3s), "") << "a silent connection still open after 3 s";
  EXPECT_LT(steady_clock::now() - start, 3s);

  ASSERT_TRUE(talking.send("me/?" + kToken + " HTTP/1.1\r\nHost: zeit.example\r\n\r\n"));
  const std::string reply = talking.read_reply();
  EXPECT_EQ(status_of(reply), 200) << server.log();
  EXPECT_TRUE(reply_time(body_of(reply))) << reply;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, CapsConnectionsPerAddress) {
  TimedProcess server({"--port", "0", "--max-per-address", "2"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();

  // Both are open once answered; they stay open (keep-alive).
  Client first(*port), second(*port);
  for (Client* c : {&first, &second}) {
    c->send(get_request("/time/?" + kToken));
    ASSERT_EQ(status_of(c->read_reply()), 200);
  }
  // Closed at once, well before the idle time-out (2 s) could do it.
  Client third(*port);
  EXPECT_EQ(third.read_until_closed(1s), "") << "a third connection from one address";
  EXPECT_TRUE(server.wait_for_log([](const std::string& s) {
    return s.find("refused 1 connections from 127.0.0.1") != std::string::npos;
  })) << server.log();

  // Another address is still served.
  Client other(*port, "127.0.0.2");
  other.send(get_request("/time/?" + kToken));
  EXPECT_EQ(status_of(other.read_reply()), 200);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, EndsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    TimedProcess server({"--port", "0"});
    const auto port = server.wait_listening();
    ASSERT_TRUE(port) << server.log();
    // An idle keep-alive connection must not hold the shutdown up.
    Client client(*port);
    client.send(get_request("/time/?" + kToken));
    ASSERT_EQ(status_of(client.read_reply()), 200);
    server.signal(sig);
    EXPECT_EQ(server.wait_exit(), 0) << "signal " << sig << "\n" << server.log();
  }
}

// Its default action would end the service silently, with a status systemd
// takes for a clean stop and never restarts.
TEST(ServerProcess, LogsSighupAndKeepsServing) {
  TimedProcess server({"--port", "0"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();
  // A connection open across the signal stays usable too.
  Client kept(*port);
  kept.send(get_request("/time/?" + kToken));
  ASSERT_EQ(status_of(kept.read_reply()), 200);

  server.signal(SIGHUP);
  ASSERT_TRUE(server.wait_for_log([](const std::string& s) {
    return s.find("zeto-timed: SIGHUP, still serving") != std::string::npos;
  })) << server.log();
  Client fresh(*port);
  ASSERT_TRUE(fresh.connected()) << server.log();
  fresh.send(get_request("/time/?" + kToken));
  const std::string reply = fresh.read_reply();
  EXPECT_EQ(status_of(reply), 200) << server.log();
  EXPECT_TRUE(reply_time(body_of(reply))) << reply;
  kept.send(get_request("/time/?" + kToken));
  EXPECT_EQ(status_of(kept.read_reply()), 200);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, EndsOnSigtermWhileNobodyReadsItsLog) {
  const int port = free_port();
  TimedProcess server({"--port", std::to_string(port)}, /*read_log=*/false);
  ASSERT_TRUE(server.started());
  const auto deadline = steady_clock::now() + 5s;
  while (!Client(port).connected() && steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);

  // Far more log than the pipe holds; the requests are answered all the same.
  Client client(port);
  const std::string target = "/" + std::string(250, 'x');
  for (int i = 0; i < 300; ++i) {
    client.send(get_request(target));
    ASSERT_EQ(status_of(client.read_reply()), 404) << "request " << i;
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(2s), 0);
}

TEST(ServerProcess, ServesHttpsWithTheGivenCertificate) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zeto-timed-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  // A test CA, a server certificate from it for localhost, and a CA nobody trusts.
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  const std::string make = "cd '" + d +
                           "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' >ext && "
                           "openssl req -x509" +
                           key +
                           " -keyout ca.key -out ca.pem -subj /CN=zeto-test-ca && "
                           "openssl req" +
                           key +
                           " -keyout server.key -out server.csr -subj /CN=localhost && "
                           "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "
                           "ext -out server.pem && "
                           "openssl req -x509" +
                           key + " -keyout other.key -out other.pem -subj /CN=other-ca";
  ASSERT_EQ(std::system(("(" + make + ") >/dev/null 2>&1").c_str()), 0) << make;

  TimedProcess server({"--port", "0", "--tls-cert", d + "/server.pem", "--tls-key", d + "/server.key"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();
  EXPECT_NE(server.log().find("listening on https://"), std::string::npos) << server.log();
  const std::string p = std::to_string(*port);

  struct Case {
    const char* name;
    std::string curl_args;
    bool accepted;
  };
  const Case cases[] = {
      {"right CA and host", "--cacert ca.pem https://localhost:" + p, true},
      {"right CA, by address", "--cacert ca.pem https://127.0.0.1:" + p, true},
      {"untrusted CA", "--cacert other.pem https://localhost:" + p, false},
      {"wrong host name", "--cacert ca.pem --resolve zeit.example:" + p + ":127.0.0.1 https://zeit.example:" + p,
       false},
      {"plain HTTP", "http://127.0.0.1:" + p, false},
      // Its first request would wait for the next network event (a delayed ACK).
      {"TLS 1.3 not offered", "--tlsv1.3 --cacert ca.pem https://localhost:" + p, false},
  };
  for (const auto& c : cases) {
    const std::string out = d + "/reply";
    std::filesystem::remove(out);
    const std::string cmd = "cd '" + d + "' && curl -sf --max-time 5 -o reply " + c.curl_args + "/time/?" + kToken;
    const int rc = std::system(cmd.c_str());
    std::string body;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
      char buf[256];
      body.assign(buf, std::fread(buf, 1, sizeof buf, f));
      std::fclose(f);
    }
    EXPECT_EQ(rc == 0, c.accepted) << c.name << ": " << cmd;
    EXPECT_EQ(reply_time(body).has_value(), c.accepted) << c.name << ": " << body;
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();

  TimedProcess missing({"--port", "0", "--tls-cert", d + "/none.pem", "--tls-key", d + "/server.key"});
  EXPECT_EQ(missing.wait_exit(), 1);
  EXPECT_NE(missing.log().find("cannot read"), std::string::npos) << missing.log();
  std::filesystem::remove_all(dir);
}

TEST(ServerProcess, RefusesAPortThatIsTaken) {
  TimedProcess first({"--port", "0"});
  const auto port = first.wait_listening();
  ASSERT_TRUE(port) << first.log();

  TimedProcess second({"--port", std::to_string(*port)});
  EXPECT_EQ(second.wait_exit(), 1) << second.log();
  EXPECT_NE(second.log().find("cannot listen"), std::string::npos) << second.log();

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

// The value of one sample line ("name value") in a /metrics page, or -1.
long long metric(const std::string& page, const std::string& sample) {
  const size_t at = page.find("\n" + sample + " ");
  return at == std::string::npos ? -1 : std::stoll(page.substr(at + sample.size() + 2));
}

std::string scrape(int port, const std::string& path) {
  Client client(port);
  client.send(get_request(path, "GET", "Connection: close\r\n"));
  return client.read_reply();
}

TEST(ServerProcess, CountsEachKindOfRequestOnTheMetricsListener) {
  const int metrics_port = free_port();
  TimedProcess server({"--port", "0", "--metrics", "127.0.0.1:" + std::to_string(metrics_port), "--max-per-address",
                       "1", "--first-byte-timeout", "300"});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();
  ASSERT_TRUE(server.wait_for_log([](const std::string& s) {
    return s.find("metrics on http://") != std::string::npos;
  })) << server.log();

  const std::string first = scrape(metrics_port, "/metrics");
  ASSERT_EQ(status_of(first), 200) << first;
  EXPECT_NE(first.find("\r\nContent-Type: text/plain; version=0.0.4"), std::string::npos) << first;
  EXPECT_NE(first.find("# TYPE zeto_timed_requests_total counter\n"), std::string::npos) << first;
  EXPECT_NE(first.find("# HELP zeto_timed_clock_synchronised "), std::string::npos) << first;
  EXPECT_GE(metric(first, "zeto_timed_clock_synchronised"), 0) << first;
  EXPECT_NE(first.find("\nzeto_timed_clock_estimated_error_seconds "), std::string::npos) << first;
  const auto sample = [](const char* outcome) {
    return std::string("zeto_timed_requests_total{outcome=\"") + outcome + "\"}";
  };
  // Each moves by exactly one below; the clock state is ignored here, so no 503.
  const std::vector<std::string> moved = {sample("time"),
                                          sample("outdated"),
                                          sample("not_found"),
                                          sample("rejected"),
                                          sample("timed_out"),
                                          "zeto_timed_connections_refused_total{reason=\"address\"}",
                                          "zeto_timed_connections_cut_total"};
  std::vector<long long> before;
  for (const auto& m : moved) {
    before.push_back(metric(first, m));
    EXPECT_EQ(before.back(), 0) << m << "\n" << first;
  }

  // Each from an address of its own: one connection per address is allowed.
  Client time_client(*port, "127.0.0.2");
  time_client.send(get_request("/time/?" + kToken));
  EXPECT_EQ(status_of(time_client.read_reply()), 200);
  Client outdated(*port, "127.0.0.3");
  outdated.send(get_request("/time/?ZETO-3.6-HT"));
  EXPECT_EQ(body_of(outdated.read_reply()), "#ZETO-ZEIT#ERR");
  Client missing(*port, "127.0.0.4");
  missing.send(get_request("/index.html"));
  EXPECT_EQ(status_of(missing.read_reply()), 404);
  Client garbage(*port, "127.0.0.5");
  garbage.send("GARBAGE\r\n\r\n");
  EXPECT_EQ(garbage.read_until_closed(), "");
  Client refused(*port, "127.0.0.2");  // the time client still holds its one connection
  EXPECT_EQ(refused.read_until_closed(1s), "");
  Client silent(*port, "127.0.0.6");  // cut off after the first-byte time-out, logged as 408
  EXPECT_EQ(silent.read_until_closed(3s), "");

  std::string page;
  bool all_moved = false;
  for (int i = 0; i < 100 && !all_moved; ++i) {
    page = scrape(metrics_port, "/metrics");
    all_moved = true;
    for (size_t m = 0; m < moved.size(); ++m) all_moved &= metric(page, moved[m]) == before[m] + 1;
    if (!all_moved) std::this_thread::sleep_for(30ms);
  }
  for (size_t m = 0; m < moved.size(); ++m)
    EXPECT_EQ(metric(page, moved[m]), before[m] + 1) << moved[m] << "\n" << page;
  EXPECT_EQ(metric(page, sample("unavailable")), 0) << page;
  EXPECT_EQ(metric(page, "zeto_timed_connections_refused_total{reason=\"network\"}"), 0) << page;

  const std::string health = scrape(metrics_port, "/health");
  EXPECT_EQ(status_of(health), 200) << health;
  EXPECT_EQ(body_of(health), "ok\n");
  EXPECT_EQ(status_of(scrape(metrics_port, "/elsewhere")), 404);
  // The time port never serves them.
  Client nosy(*port, "127.0.0.7");
  nosy.send(get_request("/metrics"));
  EXPECT_EQ(status_of(nosy.read_reply()), 404);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, CapsConnectionsPerNetworkBesideThePerAddressCap) {
  const int metrics_port = free_port();
  TimedProcess server({"--port", "0", "--max-per-address", "1", "--max-per-network", "2", "--metrics",
                       "127.0.0.1:" + std::to_string(metrics_port)});
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();
  const std::string request = get_request("/time/?" + kToken);

  // Two addresses of 127.0.0.0/24 take the network's two places; answered,
  // their connections stay open (keep-alive, 2 s idle).
  std::optional<Client> first(std::in_place, *port, "127.0.0.2");
  first->send(request);
  ASSERT_EQ(status_of(first->read_reply()), 200);
  // The address cap still holds within the network's; a connection it
  // refuses takes no place in the network.
  Client same(*port, "127.0.0.2");
  EXPECT_EQ(same.read_until_closed(1s), "") << "a second connection from 127.0.0.2";
  Client second(*port, "127.0.0.3");
  second.send(request);
  ASSERT_EQ(status_of(second.read_reply()), 200) << server.log();

  // A third address of the network is closed at once, well before the idle time-out could do it.
  Client third(*port, "127.0.0.4");
  EXPECT_EQ(third.read_until_closed(1s), "") << "a third connection from 127.0.0.0/24";
  // Another /24 is served.
  Client other(*port, "127.0.1.5");
  other.send(request);
  EXPECT_EQ(status_of(other.read_reply()), 200) << server.log();

  // Summed up per address and per network, not a line per connection.
  EXPECT_TRUE(server.wait_for_log([](const std::string& s) {
    return s.find("refused 1 connections from network 127.0.0.0/24, 2 open already") != std::string::npos &&
           s.find("refused 1 connections from 127.0.0.2, 1 open already") != std::string::npos;
  })) << server.log();
  const std::string page = scrape(metrics_port, "/metrics");
  EXPECT_EQ(metric(page, "zeto_timed_connections_refused_total{reason=\"address\"}"), 1) << page;
  EXPECT_EQ(metric(page, "zeto_timed_connections_refused_total{reason=\"network\"}"), 1) << page;

  // Once one of the two has gone, the network has room again.
  first.reset();
  bool served = false;
  for (const auto until = steady_clock::now() + 3s; !served && steady_clock::now() < until;) {
    Client again(*port, "127.0.0.4");
    again.send(request);
    served = status_of(again.read_reply(false, 1s)) == 200;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served) << server.log();

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, RefusesABadMetricsAddress) {
  for (const char* bad : {"127.0.0.1", "::1:9100", "127.0.0.1:99999", ":9100"}) {
    TimedProcess server({"--port", "0", "--metrics", bad});
    EXPECT_EQ(server.wait_exit(), 2) << bad << "\n" << server.log();
    EXPECT_NE(server.log().find("--metrics needs ADDR:PORT"), std::string::npos) << server.log();
  }
}

}  // namespace
