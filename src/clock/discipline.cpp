#include "clock/discipline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "clock/source_selection.h"
#include "clock/texts.h"
#include "support/text_helpers.h"

namespace zeto::clock {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr double kDaySeconds = 86400;
constexpr double kDayMs = kDaySeconds * 1000;
// The budget is spread evenly, with room for the quick polls while the
// rate is learned and for a lost request's replacement.
constexpr double kSecondsPerPlannedRequest = kDaySeconds / 90;
// A rate known better than this is learned; until then polls come quickly.
constexpr double kLearnedRatePpm = 2;
// Answers of a burst from a server that names milliseconds: the one with
// the shortest round trip is kept. One server alone gets two; with several,
// each gets one, and the budget allows more polls instead.
constexpr int kBurstAlone = 2;
constexpr int kBurstShared = 1;
// Probes of a whole-second server per poll: enough to halve a window of a
// few tens of ms down to the path's jitter; more while the window is wide.
constexpr int kProbesNarrow = 3;
constexpr int kProbesWide = 6;
constexpr double kWideWindowMs = 50;
constexpr double kNarrowEnoughMs = 2;
// The most a rate may change unseen between polls (wander, temperature),
// for widening a whole-second window and for how long a poll may wait.
constexpr double kUnforeseenRatePpm = 1.0;
// The same for a clock whose learned rate stayed within kCalmRangePpm for half a day or more.
constexpr double kCalmRangePpm = 1.5;
constexpr double kCalmRatePpm = 0.1;
// Polls lengthen while the clock stays where the line predicts, until the
// error the unforeseen rate could build up reaches this.
constexpr double kTolerableDriftMs = 2;
// Points kept besides a new one the line did not foresee: a bend needs three.
constexpr int kPointsAfterSurprise = 2;
// A phase correction is spread over this share of the poll interval.
constexpr double kPhaseShareOfPoll = 0.5;
// An answer within this of the agreed offset agrees with it.
constexpr double kAgreementMs = 1000;
// A step this far from what the learned line predicted means someone else
// moved the clock: the older points no longer lie on the line.
constexpr double kUnexpectedJumpMs = 500;

constexpr std::string_view kStateHeader = "zeto-clock 1";

std::string SignedSeconds(double ms) { return SignedDecimalText(ms / 1000, 3); }

std::string Number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

Discipline::Discipline(DisciplineSettings settings, std::string_view savedState)
    : settings_(std::move(settings)) {
  if (settings_.serverNames.size() > kMaxServers) settings_.serverNames.resize(kMaxServers);
  tracks_.resize(settings_.serverNames.size());
  // key=value lines after the header; anything unreadable drops the whole state.
  std::map<std::string, std::string, std::less<>> values;
  bool readable = savedState.substr(0, savedState.find('\n')) == kStateHeader;
  std::size_t at = savedState.find('\n');
  while (readable && at != std::string_view::npos && at + 1 < savedState.size()) {
    const std::size_t end = savedState.find('\n', at + 1);
    const std::string_view line = savedState.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) readable = false;
    else values.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  double rate = 0, rateError = 0;
  std::int64_t agreement = 0;
  readable = readable && ParseNumber(values["rate_correction_ppm"], rate) &&
             ParseNumber(values["rate_error_ppm"], rateError) &&
             ParseNumber(values["last_agreement_utc_ms"], agreement) && std::abs(rate) < 1000 && rateError > 0;
  if (!readable) return;
  if (values["machine"] != settings_.machineId) {
    Log(texts::kLogForeignState);
    return;
  }
  rateCorrectionPpm_ = rate;
  rateErrorPpm_ = rateError;
  lastAgreementUtcMs_ = agreement;
}

std::string Discipline::SavedState() const {
  std::string text(kStateHeader);
  text += "\nmachine=" + settings_.machineId;
  text += "\nrate_correction_ppm=" + Number(rateCorrectionPpm_);
  text += "\nrate_error_ppm=" + Number(rateErrorPpm_);
  text += "\nlast_agreement_utc_ms=" + std::to_string(lastAgreementUtcMs_) + "\n";
  return text;
}

double Discipline::AppliedMsAt(double monoSeconds) const {
  // ppm times seconds is microseconds.
  return appliedMs_ + slewPpm_ * (monoSeconds - appliedAtMonoSeconds_) / 1000;
}

void Discipline::AdvanceTo(double nowMonoSeconds) {
  appliedMs_ = AppliedMsAt(nowMonoSeconds);
  appliedAtMonoSeconds_ = nowMonoSeconds;
}

Instruction Discipline::Tick(double nowMonoSeconds, std::int64_t clockUtcMs) {
  if (!started_) {
    started_ = true;
    appliedAtMonoSeconds_ = nowMonoSeconds;
    nextPollMonoSeconds_ = nowMonoSeconds;
    phaseEndMonoSeconds_ = kNever;
    slewPpm_ = rateCorrectionPpm_;
  }
  AdvanceTo(nowMonoSeconds);
  Instruction next;
  if (!polling_ && nowMonoSeconds >= nextPollMonoSeconds_) StartPoll(nowMonoSeconds);
  if (polling_) {
    next.request = NextRequest(nowMonoSeconds);
    if (!next.request) FinishPoll(nowMonoSeconds, clockUtcMs);
  }
  if (phaseEndMonoSeconds_ <= nowMonoSeconds) {
    slewPpm_ = rateCorrectionPpm_;
    phaseEndMonoSeconds_ = kNever;
  }
  next.stepMs = std::exchange(pendingStepMs_, 0);
  next.slewPpm = slewPpm_;
  next.wakeAtMonoSeconds = std::min(nextPollMonoSeconds_, phaseEndMonoSeconds_);
  next.logLines = std::exchange(log_, {});
  next.notices = std::exchange(notices_, {});
  return next;
}

void Discipline::PollNow(double nowMonoSeconds) {
  if (!polling_) nextPollMonoSeconds_ = std::min(nextPollMonoSeconds_, nowMonoSeconds);
}

int Discipline::PlannedRequestsPerPoll() const {
  int planned = 0;
  for (const Track& track : tracks_) {
    if (track.wholeSeconds) planned += kProbesNarrow;
    else planned += tracks_.size() == 1 ? kBurstAlone : kBurstShared;
  }
  return planned;
}

double Discipline::ShortestPollSeconds() const {
  return std::max(kShortestPollSeconds, PlannedRequestsPerPoll() * kSecondsPerPlannedRequest);
}

bool Discipline::BudgetLeft(double nowMonoSeconds) {
  std::erase_if(requestTimes_, [&](double at) { return at <= nowMonoSeconds - kDaySeconds; });
  return static_cast<int>(requestTimes_.size()) < kMaxRequestsPerDay;
}

void Discipline::StartPoll(double nowMonoSeconds) {
  if (!BudgetLeft(nowMonoSeconds)) {
    if (!std::exchange(budgetLogged_, true)) Log(texts::kLogBudgetSpent);
    nextPollMonoSeconds_ = requestTimes_.front() + kDaySeconds;
    return;
  }
  budgetLogged_ = false;
  polling_ = true;
  for (Track& track : tracks_) {
    track.issued = 0;
    track.lost = 0;
    track.answers.clear();
    track.boundary.Carry(nowMonoSeconds, rateCorrectionPpm_, rateErrorPpm_ + kUnforeseenRatePpm);
  }
}

std::optional<RequestOrder> Discipline::NextRequest(double nowMonoSeconds) {
  for (std::size_t server = 0; server < tracks_.size(); ++server) {
    Track& track = tracks_[server];
    RequestOrder order;
    order.server = static_cast<int>(server);
    if (track.wholeSeconds) {
      const bool wide = !track.boundary.known() || track.boundary.HalfWidthMs() > kWideWindowMs;
      if (track.issued >= (wide ? kProbesWide : kProbesNarrow)) continue;
      if (!track.answers.empty() && track.boundary.HalfWidthMs() <= kNarrowEnoughMs) continue;
      if (track.boundary.known()) {
        // Aim so that the server reads its clock at the window's middle: the
        // second it names then says on which side of it the truth lies.
        const double offsetMs = track.boundary.MiddleMs() - AppliedMsAt(nowMonoSeconds);
        const double halfTripMs = track.roundTrips.LastMs() / 2;
        const double at = std::fmod(-(halfTripMs + offsetMs), 1000.0);
        order.sendAtClockMillisecond = static_cast<int>(std::lround(at < 0 ? at + 1000 : at)) % 1000;
      }
    } else {
      const int burst = tracks_.size() == 1 ? kBurstAlone : kBurstShared;
      // One replacement when every request of the burst was lost.
      const bool replace = track.answers.empty() && track.lost > 0 && track.issued == burst;
      if (track.issued >= burst && !replace) continue;
    }
    if (!BudgetLeft(nowMonoSeconds)) {
      if (!std::exchange(budgetLogged_, true)) Log(texts::kLogBudgetSpent);
      return std::nullopt;
    }
    ++track.issued;
    requestTimes_.push_back(nowMonoSeconds);
    return order;
  }
  return std::nullopt;
}

void Discipline::OnReply(const Reply& reply) {
  if (reply.server < 0 || reply.server >= static_cast<int>(tracks_.size())) return;
  Track& track = tracks_[reply.server];
  const double freeOffsetMs = reply.offsetMs + AppliedMsAt(reply.atMonoSeconds);
  if (track.wholeSeconds != !reply.milliseconds) track.boundary.Reset();
  track.wholeSeconds = !reply.milliseconds;
  track.roundTrips.Add(reply.roundTripMs);
  if (track.wholeSeconds) {
    track.boundary.Carry(reply.atMonoSeconds, rateCorrectionPpm_, rateErrorPpm_ + kUnforeseenRatePpm);
    // Half a millisecond for the clock's own reading.
    track.boundary.Narrow(reply.atMonoSeconds, freeOffsetMs, track.roundTrips.JitterMs(reply.roundTripMs) + 0.5);
  }
  track.answers.push_back({freeOffsetMs, reply.roundTripMs});
}

void Discipline::OnLost(int server, double /*atMonoSeconds*/) {
  if (server >= 0 && server < static_cast<int>(tracks_.size())) ++tracks_[server].lost;
}

void Discipline::FinishPoll(double nowMonoSeconds, std::int64_t clockUtcMs) {
  polling_ = false;
  nextPollMonoSeconds_ = nowMonoSeconds + ShortestPollSeconds();
  std::vector<Candidate> candidates;
  for (std::size_t server = 0; server < tracks_.size(); ++server) {
    const Track& track = tracks_[server];
    if (track.answers.empty()) continue;
    Candidate candidate;
    candidate.server = static_cast<int>(server);
    if (track.wholeSeconds) {
      candidate.offsetMs = track.boundary.MiddleMs();
      candidate.halfWidthMs = track.boundary.HalfWidthMs() + 1;
      candidate.errorMs = track.boundary.HalfWidthMs() / 2 + 1;
    } else {
      const auto best = std::min_element(track.answers.begin(), track.answers.end(),
                                         [](const auto& a, const auto& b) { return a.roundTripMs < b.roundTripMs; });
      candidate.offsetMs = best->freeOffsetMs;
      // One millisecond for the reply's truncation and the clock's reading.
      candidate.halfWidthMs = best->roundTripMs / 2 + 1;
      candidate.errorMs = track.roundTrips.JitterMs(best->roundTripMs) + 1;
    }
    candidates.push_back(candidate);
  }
  lastPoll_ = {.number = lastPoll_.number + 1};
  if (candidates.empty()) return;
  lastPoll_.answered = true;
  lastPoll_.roundTripMs = std::numeric_limits<double>::infinity();
  for (const Track& track : tracks_) {
    for (const Track::Answer& answer : track.answers) {
      lastPoll_.roundTripMs = std::min(lastPoll_.roundTripMs, answer.roundTripMs);
    }
  }

  const int configured = static_cast<int>(tracks_.size());
  const Selection selection = SelectSources(candidates, configured);
  if (!selection.majority) {
    if (std::exchange(majority_, false)) {
      Log(FormatMessageText(texts::kLogNoMajority, {std::to_string(selection.trusted.size()), std::to_string(configured)}));
      Notify({.kind = Notice::Kind::NoMajority, .count = static_cast<int>(selection.trusted.size())});
    }
    trusted_.clear();
    Hold(nowMonoSeconds);
    return;
  }
  if (!std::exchange(majority_, true)) Log(texts::kLogMajorityAgain);
  for (const Candidate& candidate : candidates) {
    Track& track = tracks_[candidate.server];
    const bool dropped = std::binary_search(selection.dropped.begin(), selection.dropped.end(), candidate.server);
    if (dropped && !track.dropped) {
      Log(FormatMessageText(texts::kLogServerDropped, {settings_.serverNames[candidate.server],
                                                       SignedSeconds(candidate.offsetMs - selection.offsetMs)}));
      Notify({.kind = Notice::Kind::ServerDropped,
              .server = candidate.server,
              .ms = candidate.offsetMs - selection.offsetMs});
    } else if (!dropped && track.dropped) {
      Log(FormatMessageText(texts::kLogServerAgreesAgain, {settings_.serverNames[candidate.server]}));
    }
    track.dropped = dropped;
  }

  const double offsetMs = selection.offsetMs - appliedMs_;
  lastPoll_.offsetMs = offsetMs;
  int agreeingAnswers = 0;
  for (const int server : selection.trusted) {
    for (const Track::Answer& answer : tracks_[server].answers) {
      // A whole-second answer lies up to a second below the truth.
      const double slackMs = tracks_[server].wholeSeconds ? 1000 : 0;
      if (std::abs(answer.freeOffsetMs - selection.offsetMs) < kAgreementMs + slackMs) ++agreeingAnswers;
    }
  }
  const bool clockBehind = clockUtcMs < settings_.buildDateUtcMs ||
                           (lastAgreementUtcMs_ > 0 && clockUtcMs + kStepFromMs < lastAgreementUtcMs_);
  if (clockBehind && std::abs(offsetMs) >= kStepFromMs) {
    if (agreeingAnswers < 2) {
      if (!std::exchange(behindLogged_, true)) Log(texts::kLogClockBehind);
      trusted_.clear();
      nextPollMonoSeconds_ = nowMonoSeconds + 1;
      return;
    }
    Step(offsetMs, nowMonoSeconds);
  } else if (std::abs(offsetMs) > kDayMs && lastAgreementUtcMs_ > 0 && selection.trusted.size() < 2) {
    if (std::abs(offsetMs - refusedJumpMs_) > kStepFromMs) {
      Log(FormatMessageText(texts::kLogJumpRefused, {SignedSeconds(offsetMs)}));
      Notify({.kind = Notice::Kind::JumpRefused, .ms = offsetMs});
      refusedJumpMs_ = offsetMs;
    }
    trusted_.clear();
    Hold(nowMonoSeconds);
    return;
  } else if (std::abs(offsetMs) >= kStepFromMs) {
    Step(offsetMs, nowMonoSeconds);
  }
  behindLogged_ = false;
  refusedJumpMs_ = 0;
  trusted_ = selection.trusted;
  lastPoll_.followed = true;
  lastAgreementUtcMs_ = clockUtcMs + std::llround(offsetMs);
  Correct(selection.offsetMs, selection.errorMs, nowMonoSeconds);
}

void Discipline::Hold(double nowMonoSeconds) {
  // The day's mean rate: a clock held for days goes through its warm and
  // cool hours, and the latest rate is only one of them.
  double sum = 0;
  for (const RatePoint& point : rateHistory_) sum += point.ratePpm;
  slewPpm_ = rateHistory_.empty() ? rateCorrectionPpm_ : sum / static_cast<double>(rateHistory_.size());
  phaseEndMonoSeconds_ = kNever;
  nextPollMonoSeconds_ = nowMonoSeconds + ShortestPollSeconds();
}

void Discipline::Step(double offsetMs, double nowMonoSeconds) {
  const FrequencyFit fit = estimator_.Fit();
  if (fit.valid) {
    const double expectedMs =
        fit.freeOffsetMs + fit.rateCorrectionPpm * (nowMonoSeconds - fit.atMonoSeconds) / 1000 - appliedMs_;
    if (std::abs(offsetMs - expectedMs) > kUnexpectedJumpMs) {
      estimator_.Clear();
      for (Track& track : tracks_) track.boundary.Reset();
    }
  }
  const std::int64_t stepMs = std::llround(offsetMs);
  pendingStepMs_ += stepMs;
  appliedMs_ += static_cast<double>(stepMs);
  Log(FormatMessageText(texts::kLogStepped, {SignedSeconds(static_cast<double>(stepMs))}));
  Notify({.kind = Notice::Kind::Stepped, .ms = static_cast<double>(stepMs)});
  lastPoll_.stepMs += stepMs;
}

void Discipline::Correct(double freeOffsetMs, double errorMs, double nowMonoSeconds) {
  // How well the line drawn so far foresaw this poll decides whether polls may lengthen.
  const FrequencyFit before = estimator_.Fit();
  bool foreseen = false;
  if (before.valid) {
    const double predictedMs =
        before.freeOffsetMs + before.rateCorrectionPpm * (nowMonoSeconds - before.atMonoSeconds) / 1000;
    const double spreadMs = std::hypot(before.freeOffsetErrorMs +
                                           before.rateErrorPpm * (nowMonoSeconds - before.atMonoSeconds) / 1000,
                                       errorMs);
    foreseen = std::abs(freeOffsetMs - predictedMs) <= 3 * spreadMs + 1;
  }
  if (before.valid && !foreseen) estimator_.KeepNewest(kPointsAfterSurprise);
  estimator_.Add({nowMonoSeconds, freeOffsetMs, errorMs});
  const FrequencyFit fit = estimator_.Fit();
  double phaseMs = freeOffsetMs - appliedMs_;
  const bool learned = fit.valid && fit.pointsUsed >= 3;
  if (learned) {
    rateCorrectionPpm_ = std::clamp(fit.rateCorrectionPpm, -1000.0, 1000.0);
    rateErrorPpm_ = fit.rateErrorPpm;
    phaseMs = fit.freeOffsetMs - appliedMs_;
  }

  // While the rate is still unknown, the first polls come as often as allowed:
  // a quartz 35 ppm off moves the clock 30 ms in 15 minutes.
  const double shortest = rateErrorPpm_ > kLearnedRatePpm ? kShortestPollSeconds : ShortestPollSeconds();
  // A clock whose learned rate moved within the last day may move again
  // unseen between polls; one that held it for a day may wait longer.
  if (learned) rateHistory_.push_back({nowMonoSeconds, rateCorrectionPpm_});
  std::erase_if(rateHistory_, [&](const RatePoint& p) { return p.atMonoSeconds < nowMonoSeconds - kDaySeconds; });
  double lowPpm = rateCorrectionPpm_, highPpm = rateCorrectionPpm_;
  for (const RatePoint& point : rateHistory_) {
    lowPpm = std::min(lowPpm, point.ratePpm);
    highPpm = std::max(highPpm, point.ratePpm);
  }
  const bool calm = !rateHistory_.empty() && rateHistory_.front().atMonoSeconds <= nowMonoSeconds - kDaySeconds / 2 &&
                    highPpm - lowPpm < kCalmRangePpm;
  const double unforeseenPpm = calm ? kCalmRatePpm : kUnforeseenRatePpm;
  const double longest = std::max(
      shortest, std::min(settings_.longestPollSeconds, kTolerableDriftMs * 1000 / (rateErrorPpm_ + unforeseenPpm)));
  pollSeconds_ = foreseen ? std::clamp(pollSeconds_ * 1.25, shortest, longest) : shortest;
  nextPollMonoSeconds_ = nowMonoSeconds + pollSeconds_;

  // Slew the phase away over part of the interval, no faster than allowed.
  double seconds = std::max(60.0, pollSeconds_ * kPhaseShareOfPoll);
  double phasePpm = phaseMs / seconds * 1000;
  if (std::abs(phasePpm) > kMaxPhaseSlewPpm) {
    phasePpm = std::copysign(kMaxPhaseSlewPpm, phasePpm);
    seconds = std::abs(phaseMs) / kMaxPhaseSlewPpm * 1000;
  }
  slewPpm_ = rateCorrectionPpm_ + phasePpm;
  phaseEndMonoSeconds_ = nowMonoSeconds + seconds;
}

}  // namespace zeto::clock
