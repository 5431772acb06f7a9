// The pipe's defences against other local programs, decided apart from the
// Windows calls: taking the pipe's name back from a program that holds it,
// how many connections each client process and all of them may have, and a
// log that a flood of refused messages cannot fill.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zeto::svc {

// What creating the pipe's first instance gave.
enum class CreateResult {
  Created,
  NameTaken,  // another process holds \\.\pipe\ZETO
  Failed,     // any other error
};

// While the name is taken (or creating fails), the service tries again this
// often: a program that took the name during the service's delayed start or
// its restart delay must not keep it once it ends.
inline constexpr std::int64_t kClaimRetrySeconds = 5;

// Creates the pipe's first instance, retrying every kClaimRetrySeconds until
// it is created or `wait` (given the seconds to wait) returns false because
// the service stops. Each reason for failing is logged once while it lasts,
// and the success after a logged failure. True when the pipe was created.
bool ClaimFirstInstance(const std::function<CreateResult()>& create, const std::function<bool(std::int64_t)>& wait,
                        const std::function<void(const std::string&)>& log);

enum class ConnectionAdmission { Admitted, TooManyOfProcess, TooManyInAll };

// Connections being served, per client process and in all. A program that
// holds connections open can use up only its own share: the others' requests
// still get through. Thread-safe.
class ConnectionLimits {
 public:
  static constexpr int kPerProcess = 4;
  static constexpr int kInAll = 32;

  // `processId` 0 stands for clients whose process could not be told: they
  // share one share.
  ConnectionAdmission Admit(std::uint32_t processId);
  // For each admitted connection once it has ended.
  void Release(std::uint32_t processId);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, int> perProcess_;
  int inAll_ = 0;
};

enum class Refusal {
  TooLarge,
  Malformed,
  Unknown,
  Silent,  // no complete message within the time allowed
  TooManyOfProcess,
  TooManyInAll,
};

// The log lines refusals give: the first of a kind at once, the others of
// that kind within the following minute counted and summarised in one line
// when the minute has ended, so that a flood of garbage writes about one line
// a minute. Thread-safe.
class RefusalSummary {
 public:
  static constexpr std::int64_t kPeriodSeconds = 60;

  // The lines to log now for a refusal at `now` (monotonic seconds).
  std::vector<std::string> Refused(Refusal kind, std::int64_t now);
  // The summaries of the minutes that have ended by `now`; to be asked every
  // second or so.
  std::vector<std::string> Due(std::int64_t now);

 private:
  struct Minute {
    std::int64_t start;
    int more;  // refusals after the first, not logged yet
  };
  void EndMinutes(std::int64_t now, std::vector<std::string>& lines);

  std::mutex mutex_;
  std::map<Refusal, Minute> open_;
};

}  // namespace zeto::svc
