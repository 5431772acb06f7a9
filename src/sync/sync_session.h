// One synchronisation: composes the request, follows the transfer, reads the
// reply (twice: the first reply is thrown away), evaluates it and sets the
// clock.
#pragma once

#include <functional>
#include <string>

#include "settings/options_model.h"
#include "support/log_file.h"
#include "support/module_state.h"
#include "support/platform.h"
#include "sync/transfer.h"

namespace zeto::sync {

struct SyncEnvironment {
  Transfer& transfer;
  Ui& ui;
  Clock& clock;
  LogFile& log;
  Shell& shell;
  const settings::OptionsModel& options;
  ModuleState& state;
  // The first public address of this computer, or empty.
  std::function<std::string()> findInternetAddress;
  // The program's orderly end.
  std::function<void()> shutdownForms;
  // Host (or host:port) of the time service.
  std::string host;
  // Version texts for the failure report: program (major.minor.revision) and Windows.
  std::string programVersion;
  std::string windowsVersion;
};

// German text of a transfer state.
std::string TransferStateText(int state);

class SyncSession {
 public:
  explicit SyncSession(SyncEnvironment environment);

  void StartTimeRequest();
  void OnStateChanged(int state);
  // Ends the transfer and hands `data` to the evaluation.
  void ProcessReceivedData(const std::string& data, bool dataOk);
  // Cancels the running transfer and lets events run until it has ended.
  void WaitForEndOfExecution();
  void EvaluateTimeReply(const std::string& data);

  // The request text as the transfer receives it (the password included,
  // so it is never logged or shown).
  std::string ComposeRequestUrl() const;

 private:
  void ReadReplyBody();
  void RejectReply(const std::string& data);
  void ReportFailure(int operation, long errorNumber, const std::string& description);

  SyncEnvironment env_;
};

}  // namespace zeto::sync
