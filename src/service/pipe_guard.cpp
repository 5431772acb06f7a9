/*
 * Keeps the pipe's defences as plain logic over callbacks and counters. ClaimFirstInstance loops
 * over create and wait and logs only changes of outcome. ConnectionLimits counts admitted
 * connections under a lock. RefusalSummary keeps one open minute per kind of refusal; both Refused
 * and Due first close the minutes that have ended, so either call can give summary lines.
 */
#include "service/pipe_guard.h"

#include "service/texts.h"
#include "support/text_helpers.h"

namespace zeto::svc {

namespace {

// With more 0 the line names only the reason; otherwise the reason is wrapped in kRefusedMore with
// the count. Silent and the two connection limits use the dropped line instead of the refused one.
std::string RefusalLine(Refusal kind, int more) {
  const char* reason = "";
  const char* line = texts::kLogRefused;
  switch (kind) {
    case Refusal::TooLarge:
      reason = texts::kRefusedTooLarge;
      break;
    case Refusal::Malformed:
      reason = texts::kRefusedMalformed;
      break;
    case Refusal::Unknown:
      reason = texts::kRefusedUnknown;
      break;
    case Refusal::Silent:
      reason = texts::kDroppedSilent;
      line = texts::kLogDropped;
      break;
    case Refusal::TooManyOfProcess:
      reason = texts::kDroppedTooManyOfProcess;
      line = texts::kLogDropped;
      break;
    case Refusal::TooManyInAll:
      reason = texts::kDroppedTooManyInAll;
      line = texts::kLogDropped;
      break;
  }
  if (more == 0) return FormatMessageText(line, {reason});
  return FormatMessageText(line, {FormatMessageText(texts::kRefusedMore, {reason, std::to_string(more)})});
}

}  // namespace

bool ClaimFirstInstance(const std::function<CreateResult()>& create, const std::function<bool(std::int64_t)>& wait,
                        const std::function<void(const std::string&)>& log) {
  // Holds the last failure logged: the results NameTaken, NameTaken, Failed, Created log "taken"
  // once, then "no pipe", then "claimed".
  CreateResult logged = CreateResult::Created;  // no failure logged yet
  for (;;) {
    const CreateResult result = create();
    if (result == CreateResult::Created) {
      if (logged != CreateResult::Created) log(texts::kLogPipeClaimed);
      return true;
    }
    if (result != logged) {
      log(result == CreateResult::NameTaken ? texts::kLogPipeTaken : texts::kLogNoPipe);
      logged = result;
    }
    if (!wait(kClaimRetrySeconds)) return false;
  }
}

ConnectionAdmission ConnectionLimits::Admit(std::uint32_t processId) {
  const std::lock_guard lock(mutex_);
  if (inAll_ >= kInAll) return ConnectionAdmission::TooManyInAll;
  int& mine = perProcess_[processId];
  if (mine >= kPerProcess) return ConnectionAdmission::TooManyOfProcess;
  ++mine;
  ++inAll_;
  return ConnectionAdmission::Admitted;
}

void ConnectionLimits::Release(std::uint32_t processId) {
  const std::lock_guard lock(mutex_);
  const auto it = perProcess_.find(processId);
  // An unknown process changes nothing; an entry is erased at zero, so the map holds only
  // processes with open connections.
  if (it == perProcess_.end()) return;
  --inAll_;
  if (--it->second == 0) perProcess_.erase(it);
}

// Runs with mutex_ held by Refused or Due. A minute with unlogged refusals restarts at now, not at
// its old end; a quiet minute is dropped, so that kind's next refusal is logged at once.
void RefusalSummary::EndMinutes(std::int64_t now, std::vector<std::string>& lines) {
  for (auto it = open_.begin(); it != open_.end();) {
    Minute& minute = it->second;
    if (now - minute.start < kPeriodSeconds) {
      ++it;
    } else if (minute.more > 0) {
      // A flood that goes on: its next minute starts with this summary.
      lines.push_back(RefusalLine(it->first, minute.more));
      minute = {now, 0};
      ++it;
    } else {
      it = open_.erase(it);
    }
  }
}

// Example: refusals at 0, 10 and 30 log one line at 0; Due at 61 gives one summary with 2 more and
// opens a new minute at 61.
std::vector<std::string> RefusalSummary::Refused(Refusal kind, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  EndMinutes(now, lines);
  const auto it = open_.find(kind);
  if (it != open_.end()) {
    ++it->second.more;
  } else {
    lines.push_back(RefusalLine(kind, 0));
    open_[kind] = {now, 0};
  }
  return lines;
}

std::vector<std::string> RefusalSummary::Due(std::int64_t now) {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  EndMinutes(now, lines);
  return lines;
}

}  // namespace zeto::svc
