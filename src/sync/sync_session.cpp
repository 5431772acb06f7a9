#include "sync/sync_session.h"

#include <new>
#include <stdexcept>

#include "support/maker.h"
#include "support/text_helpers.h"
#include "sync/texts.h"
#include "sync/time_reply.h"
#include "sync/time_service.h"

namespace zeto::sync {

namespace {

constexpr unsigned long kErrorPrivilegeNotHeld = 1314;

// Error numbers of the failure report for failures inside the evaluation.
constexpr long kErrorOutOfMemory = 7;
constexpr long kErrorInternal = 51;

}  // namespace

std::string TransferStateText(int state) {
  if (state >= kStateNone && state <= kStateResponseCompleted) return texts::kStateTexts[state];
  return texts::kUnknownState + std::to_string(state);
}

SyncSession::SyncSession(SyncEnvironment environment) : env_(std::move(environment)) {
  env_.transfer.SetStateHandler([this](int state) { OnStateChanged(state); });
}

std::string SyncSession::ComposeRequestUrl() const {
  std::string url = env_.host + service::kTimePath + service::kQueryToken;
  const auto& options = env_.options;
  if (options.Proxy() != 0 && options.Login() != 0) {
    url = options.LoginName() + ":" + options.LoginPassword() + "@" + url;
  }
  return url;
}

void SyncSession::StartTimeRequest() {
  env_.ui.EnableSyncButton(false);
  const std::string url = ComposeRequestUrl();
  const auto& options = env_.options;
  // A transfer abandoned after the time-out may still run: it must not get
  // in the way of the new one.
  if (env_.transfer.StillExecuting()) env_.transfer.Cancel();
  if (options.Proxy() != 0) {
    env_.transfer.SetProxy(options.ProxyName() + ":" + options.ProxyPort());
    env_.transfer.SetAccessType(AccessType::NamedProxy);
  } else {
    env_.transfer.SetProxy("");
    env_.transfer.SetAccessType(AccessType::Direct);
    env_.transfer.SetRemotePort(80);
  }
  env_.state.requestSeconds = 0;
  env_.state.requestBusy = true;
  env_.ui.SetStatusText(texts::kStartingRequest);
  const std::string address = env_.findInternetAddress();
  env_.log.WriteLogLine(texts::kAccessVia + ChooseText(address, !address.empty(), texts::kAccessViaLan) + ".");
  env_.transfer.Execute(url);
}

void SyncSession::OnStateChanged(int state) {
  env_.ui.SetStatusText(TransferStateText(state) + " [" + std::to_string(env_.transfer.ResponseCode()) + ":" +
                        std::to_string(state) + "]");
  if (state == kStateError) {
    ProcessReceivedData(std::to_string(env_.transfer.ResponseCode()) + ": " + env_.transfer.ResponseInfo(), false);
  } else if (state == kStateResponseCompleted) {
    ReadReplyBody();
  }
}

void SyncSession::ReadReplyBody() {
  std::string reply;
  for (;;) {
    const std::size_t before = reply.size();
    Chunk chunk = env_.transfer.GetChunk(1024);
    if (!chunk.ok) {
      ProcessReceivedData(texts::kChunkErrorPrefix + std::to_string(chunk.errorNumber) + ": " +
                              chunk.errorDescription,
                          false);
      return;
    }
    reply += chunk.data;
    if (reply.size() > kMaxReplyBytes) {
      // No time reply is that long: stop the transfer and reject it.
      ProcessReceivedData(texts::kReplyTooLarge, false);
      return;
    }
    env_.ui.RunPendingEvents();
    if (reply.size() == before) break;
  }
  if (env_.state.firstReplyDiscarded) {
    ProcessReceivedData(reply, true);
  } else {
    env_.state.firstReplyDiscarded = true;
    StartTimeRequest();
  }
}

void SyncSession::ProcessReceivedData(const std::string& data, bool dataOk) {
  if (!dataOk) {
    env_.ui.Beep();
    WaitForEndOfExecution();
  }
  env_.state.firstReplyDiscarded = false;
  env_.ui.EnableSyncButton(true);
  env_.ui.SetStatusText(texts::kConnectionEnded);
  env_.state.requestBusy = false;
  EvaluateTimeReply(data);
}

void SyncSession::WaitForEndOfExecution() {
  env_.transfer.Cancel();
  while (env_.transfer.StillExecuting()) env_.ui.RunPendingEvents();
}

void SyncSession::RejectReply(const std::string& data) {
  if (ContainsNoCase(data, texts::kProviderPageWord) && !env_.state.freenetRetried) {
    env_.state.freenetRetried = true;
    StartTimeRequest();
    return;
  }
  env_.ui.SetStatusText(std::string(texts::kInvalidData) +
                        ChooseText(texts::kInvalidDataFreenet, env_.state.freenetRetried, texts::kInvalidDataOptions));
  env_.ui.Beep();
  env_.log.WriteLogLine(texts::kInvalidDataLog);
}

void SyncSession::EvaluateTimeReply(const std::string& data) {
  int operation = 1000;
  try {
    const TimeReply reply = ParseTimeReply(data, service::kReplyMarker);
    switch (reply.kind) {
      case ReplyKind::Empty:
        env_.ui.SetStatusText(texts::kNoData);
        env_.ui.Beep();
        return;
      case ReplyKind::NoMarker:
      case ReplyKind::BadTime:
        RejectReply(data);
        return;
      case ReplyKind::Outdated:
        env_.ui.SetStatusText(texts::kSoftwareOutdated);
        if (env_.ui.ShowMessage(FormatMessageText(texts::kOutdatedMessage, {maker::kProgramName}),
                                MessageIcon::Information, MessageButtons::OkCancel) == MessageResult::Ok) {
          env_.shell.Open(std::string("http://") + maker::kWebHost + maker::kDownloadPath, 0);
        }
        return;
      case ReplyKind::Time:
        break;
    }

    operation = 1025;
    const DateTime utc = reply.utc;
    const DateTime before = env_.clock.LocalNow();
    operation = 2025;
    const ClockSetResult set = env_.clock.SetSystemTimeUtc(UtcMillisecondsOf(utc));
    if (!set.ok) {
      // The clock stayed as it was: say so and why, and do not count this
      // as a successful synchronisation.
      const std::string number = std::to_string(set.error);
      const bool noRight = set.error == kErrorPrivilegeNotHeld;
      env_.ui.SetStatusText(noRight ? texts::kClockNotSetNoRight : FormatMessageText(texts::kClockNotSetError, {number}));
      env_.ui.Beep();
      env_.log.WriteLogLine(FormatMessageText(noRight ? texts::kClockNotSetNoRightLog : texts::kClockNotSetErrorLog, {number}));
      return;
    }

    operation = 2070;
    const DateTime after = env_.clock.LocalNow();
    if (after == before) {
      env_.log.WriteLogLine(texts::kClockWasCorrect);
    } else {
      env_.log.WriteLogLine(texts::kCorrectionFrom + DateTimeText(env_.clock, before) + texts::kCorrectionTo +
                            DateTimeText(env_.clock, env_.clock.LocalNow()));
    }
    const DateTime now = env_.clock.LocalNow();
    env_.ui.SetStatusText(texts::kLastSyncOn + env_.clock.ShortDateText(now) + texts::kLastSyncAt +
                          env_.clock.LongTimeText(now));
    if (env_.options.AutoUnload() != 0) env_.shutdownForms();
    env_.state.autoRequestStarted = false;
    env_.state.autoStartMode = false;
  } catch (const std::bad_alloc&) {
    ReportFailure(operation, kErrorOutOfMemory, "Nicht genügend Speicher");
  } catch (const std::exception& failure) {
    ReportFailure(operation, kErrorInternal, failure.what());
  }
}

void SyncSession::ReportFailure(int operation, long errorNumber, const std::string& description) {
  const std::string message = texts::kDebugPrefix + std::to_string(operation) + texts::kDebugError +
                              std::to_string(errorNumber) + ": " + description;
  const std::string text = message + "\r\r" + texts::kDebugMailPlea + "\r\r" + texts::kDebugProgramEnds;
  if (env_.ui.ShowMessage(text, MessageIcon::Critical, MessageButtons::OkCancel) == MessageResult::Ok) {
    const DateTime now = env_.clock.LocalNow();
    env_.shell.Open(std::string("mailto:") + maker::kDebugMail + "?subject=" + message + " Date=" +
                        env_.clock.ShortDateText(now) + " Win=" + env_.windowsVersion + " App=" + env_.programVersion,
                    0);
  }
  env_.shutdownForms();
}

}  // namespace zeto::sync
