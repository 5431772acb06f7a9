// Runs the real zeto-timed binary on a free loopback port and talks HTTP to it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sync/time_service.h"

extern char** environ;

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class TimedProcess {
 public:
  explicit TimedProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    args.insert(args.begin(), ZETO_TIMED_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZETO_TIMED_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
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
  std::optional<int> exit_code_;
  std::mutex mutex_;
  std::string stderr_;
  std::thread reader_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

sys_seconds parse_reply_time(const std::string& digits) {
  auto field = [&](int i) { return std::stoi(digits.substr(static_cast<size_t>(i) * 2, 2)); };
  const year_month_day ymd{year{2000 + field(0)}, month{static_cast<unsigned>(field(1))},
                           day{static_cast<unsigned>(field(2))}};
  return sys_days{ymd} + hours{field(3)} + minutes{field(4)} + seconds{field(5)};
}

TEST(ServerProcess, AnswersTimeErrAndNotFoundAndLogsEachRequest) {
  TimedProcess server({"--port", "0", "--token", "ZETO-3.7-HT", "--token", "ZETO-3.8-HT"});
  ASSERT_TRUE(server.started());
  const auto port = server.wait_listening();
  ASSERT_TRUE(port) << server.log();

  httplib::Client client("127.0.0.1", *port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(2s);

  for (const char* token : {"ZETO-3.7-HT", "ZETO-3.8-HT"}) {
    const auto before = floor<seconds>(system_clock::now());
    const auto res = client.Get(std::string("/time/?") + token);
    const auto after = floor<seconds>(system_clock::now());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
    const std::string marker = zeto::service::kReplyMarker;
    ASSERT_EQ(res->body.size(), marker.size() + 12) << res->body;
    ASSERT_EQ(res->body.substr(0, marker.size()), marker);
    const sys_seconds served = parse_reply_time(res->body.substr(marker.size()));
    EXPECT_GE(served, before);
    EXPECT_LE(served, after);
  }

  const auto old = client.Get("/time/?ZETO-3.6-HT");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 200);
  EXPECT_EQ(old->body, "#ZETO-ZEIT#ERR");

  const auto other = client.Get("/index.html");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  const auto post = client.Post("/time/?ZETO-3.7-HT", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);

  // Lines show up while the server runs, not only when it ends.
  EXPECT_TRUE(server.wait_for_log([](const std::string& s) {
    return count(s, " GET /time/?") == 3 && count(s, " POST /time/?ZETO-3.7-HT 404") == 1 &&
           count(s, " GET /index.html 404") == 1;
  })) << server.log();
  EXPECT_NE(server.log().find("127.0.0.1:"), std::string::npos);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST(ServerProcess, EndsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    TimedProcess server({"--port", "0"});
    const auto port = server.wait_listening();
    ASSERT_TRUE(port) << server.log();
    // An idle keep-alive connection must not hold the shutdown up.
    httplib::Client client("127.0.0.1", *port);
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/time/?ZETO-3.7-HT"));
    server.signal(sig);
    EXPECT_EQ(server.wait_exit(), 0) << "signal " << sig << "\n" << server.log();
  }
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

}  // namespace
