/*
 * Tests LineLog against a pipe. A PipeReader drains the read end on a thread of its own so that
 * writes never block. The first test checks that lines from four threads each arrive whole and in
 * per-thread order. The second leaves the pipe unread at first, so writes back up, and expects
 * lines to be dropped and the drop to be reported.
 */
#include "line_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace zeto::timed {
namespace {

// Collects everything written to a pipe until its write end closes.
class PipeReader {
 public:
  PipeReader() {
    EXPECT_EQ(::pipe(fds_), 0);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    });
  }
  ~PipeReader() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }
  int write_fd() const { return fds_[1]; }
  // Closing the write end is what ends the reader thread's read loop, so finish and the destructor
  // close it before joining; -1 marks it closed, so a second call closes nothing.
  void close_write_end() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  const std::string& finish() {
    close_write_end();
    reader_.join();
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string text_;
  std::thread reader_;
};

std::string line_of(int writer, int i) {
  std::string line(1, 'w');
  line += std::to_string(writer);
  line += ' ';
  line += std::to_string(i);
  return line;
}

TEST(LineLog, WritesEveryLineInOrderFromManyThreads) {
  PipeReader pipe;
  {
    LineLog log(pipe.write_fd());
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&log, w] {
        for (int i = 0; i < 500; ++i) log.write_line(line_of(w, i));
      });
    }
    for (auto& t : writers) t.join();
    log.close();
  }
  const std::string& text = pipe.finish();
  // Per writer, its lines arrive complete and in order.
  for (int w = 0; w < 4; ++w) {
    size_t pos = 0;
    for (int i = 0; i < 500; ++i) {
      const std::string line = line_of(w, i) + '\n';
      // Searching from the end of the previous match makes each writer's lines count only in
      // order, and the check below requires a match to start a line, so a line glued to a torn
      // one, as in "w1 1w0 5\n", fails.
      const size_t at = text.find(line, pos);
      ASSERT_NE(at, std::string::npos) << line;
      ASSERT_TRUE(at == 0 || text[at - 1] == '\n');
      pos = at + line.size();
    }
  }
}

TEST(LineLog, DropsAndReportsLinesWhenTheReaderFallsBehind) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text;
  {
    LineLog log(fds[1], /*max_pending=*/1024);
    // Nobody reads yet: the pipe fills, the writer blocks, the queue overflows.
    const std::string line(100, 'x');
    for (int i = 0; i < 2000; ++i) log.write_line(line);
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    });
    log.close();
    ::close(fds[1]);
    reader.join();
  }
  ::close(fds[0]);
  // Each line takes 101 bytes with its newline, so fewer than 2000 × 101 bytes means some lines
  // were dropped.
  EXPECT_LT(text.size(), 2000u * 101u);
  EXPECT_NE(text.find("log lines dropped"), std::string::npos);
}

}  // namespace
}  // namespace zeto::timed
