// One synchronisation: composes the request, follows the transfer, takes the
// reply (twice: the first reply is thrown away), evaluates it, sets the clock
// and hands the outcome to its host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/options_model.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "sync/sync_outcome.h"
#include "sync/texts.h"
#include "sync/time_server.h"
#include "sync/transfer.h"

namespace zeto::sync {

// A request that has not ended after this long is given up.
inline constexpr int kRequestTimeoutSeconds = 30;

// The proxy and its login as they stand when a request is composed.
struct ProxySettings {
  bool useProxy = false;
  std::string name;
  std::string port;
  bool useLogin = false;
  std::string loginName;
  std::string password;
};

// The system's answer to setting the clock without the right to (ERROR_PRIVILEGE_NOT_HELD).
inline constexpr unsigned long kErrorPrivilegeNotHeld = 1314;

// "Letzter Abgleich am <date> um <time>", the clock read now.
std::string LastSyncText(Clock& clock);

// The time request to `server`, through the proxy when one is set.
TransferRequest ComposeTimeRequest(const TimeServerAddress& server, ProxySettings proxy);

// The options dialog's proxy and login values.
ProxySettings ProxySettingsOf(const settings::OptionsModel& options);

// What the status line and the log say when the system refuses to set the
// clock for want of the right: advice that fits whoever runs the synchronisation.
struct NoRightTexts {
  const char* status;
  const char* logLine;  // %1: the error number
};

struct SyncEnvironment {
  Transfer& transfer;
  StatusDisplay& display;
  Clock& clock;
  // Measures the round trip and the time from the reply's arrival to the setting.
  MonotonicClock& monotonic;
  LogFile& log;
  std::function<ProxySettings()> proxySettings;
  // The first public address of this computer, or empty.
  std::function<std::string()> findInternetAddress;
  // A request has started: its age counts from now.
  std::function<void()> requestStarted;
  // A state or the end of the running transfer arrives. Called before the
  // event is handled, so that a give-up that rides on a timer is also checked
  // while the events keep the timer from being delivered.
  std::function<void()> transferEvent;
  // The synchronisation has ended; its last status text is the outcome's,
  // and nothing of it has been shown yet.
  std::function<void(const SyncOutcome&)> finished;
  TimeServerAddress server;
  // No true reply names an earlier moment (UTC): the program did not exist yet.
  DateTime earliestReplyTime;
  NoRightTexts noRight{texts::kClockNotSetNoRight, texts::kClockNotSetNoRightLog};
};

// The seconds a Retry-After header names; none for a missing or unreadable
// one, or an HTTP date. A larger number than an int holds gives its largest.
std::optional<int> RetryAfterSeconds(std::string_view header);

// German text of a transfer state.
std::string TransferStateText(int state);

class SyncSession {
 public:
  explicit SyncSession(SyncEnvironment environment);

  void StartTimeRequest();
  // Ends the synchronisation and hands `data` to the evaluation, with the
  // reply's exchange times where the transfer could tell them.
  void ProcessReceivedData(const std::string& data, bool dataOk,
                           const std::optional<ExchangeTiming>& timing = std::nullopt);
  // Abandons the running transfer; nothing of it is handled any more.
  void WaitForEndOfExecution();
  void EvaluateTimeReply(const std::string& data, const std::optional<ExchangeTiming>& timing = std::nullopt);

  // A request runs and has not been given up.
  bool RequestBusy() const { return requestBusy_; }
  // Given up after the time-out: the transfer itself goes on and is still
  // handled when it ends.
  void GiveUpRequest() { requestBusy_ = false; }
  // The first reply of this synchronisation has been read and thrown away.
  bool FirstReplyDiscarded() const { return firstReplyDiscarded_; }
  // The one repeat after a provider page has been used up in this run.
  bool FreenetRetried() const { return freenetRetried_; }

  // Where the requests go from now on.
  void SetServer(TimeServerAddress server) { env_.server = std::move(server); }

  // The request as the transfer receives it (the password included, so it is
  // never logged or shown).
  TransferRequest ComposeRequest() const;

 private:
  void OnTransferState(int state);
  void OnTransferCompleted(const TransferResult& result);
  void EndTransfer(bool failed);
  void ShowTransferState(int state, long code);
  void RejectReply(const std::string& data);
  void Finish(SyncOutcome outcome);

  SyncEnvironment env_;
  bool requestBusy_ = false;
  bool firstReplyDiscarded_ = false;
  bool freenetRetried_ = false;
};

}  // namespace zeto::sync
