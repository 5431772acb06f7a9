/*
 * Ties the program together. The constructor builds the parts that need only the instance. Start
 * creates the main window, then the transfer, session, ticker and service link, which reach one
 * another through lambdas capturing this. Run pumps messages until WM_QUIT. A one-second timer,
 * set last in Start, drives the ticker, the service link and the transfer's watchdog, and runs
 * transfer work posted to the window. Every close goes through end_, whose unload callback waits
 * for the session, removes the tray icon and saves the window position, and the loop ends when no
 * window is left open.
 */
#include "app/app_win.h"

#include "app/command_line.h"
#include "app/service_control_win.h"
#include "app/texts.h"
#include "info/info_dialog.h"
#include "net/address_discovery.h"
#include "settings/window_placement.h"
#include "support/help.h"
#include "support/log_file_win.h"
#include "support/maker.h"
#include "support/version_win.h"
#include "sync/time_reply.h"
#include "sync/time_server.h"
#include "sync/wininet_transfer_win.h"

namespace zeto::win {

namespace {

// WM_APP + 1 is the tray icon's.
constexpr UINT kServiceMessage = WM_APP + 2;
constexpr UINT kTransferMessage = WM_APP + 3;
constexpr UINT_PTR kTickerTimerId = 1;

}  // namespace

// Members are built in their declaration order, so log_, options_ and autoStart_ find files_,
// store_, protector_ and ui_ already made. ui_ binds to the wrapper when wrapUi gave one, and to
// the window itself otherwise. The lambdas handed to infoDialog_ and end_ reach session_ and
// transfer_, which stay empty until Start creates them.
App::App(HINSTANCE instance, Adapters adapters, std::string commandLine)
    : commandLine_(std::move(commandLine)),
      shell_(adapters.shell ? std::move(adapters.shell) : std::make_unique<WinShell>()),
      clock_(std::move(adapters.clock)),
      log_(files_, ProgramFolder(), std::make_unique<WinLogLocations>()),
      options_(store_, protector_, optionsLoaded_),
      window_(instance, *this),
      wrappedUi_(adapters.wrapUi ? adapters.wrapUi(window_) : nullptr),
      ui_(wrappedUi_ ? *wrappedUi_ : static_cast<Ui&>(window_)),
      autoStart_{registry_, files_, ui_, ProgramFilePath()},
      optionsDialog_(instance, options_, *shell_),
      infoDialog_(
          instance, *shell_, *clock_, [this](bool open) { open ? WindowOpened() : WindowClosed(); },
          [this] { return info::FurtherParagraphs(TimeServerPolicy(), ServiceInformation()); }),
      end_(app::CloseEnvironment{ui_, [this] { return transfer_ && transfer_->Running(); },
                                 [this] { session_->WaitForEndOfExecution(); }, [this] { window_.Hide(); },
                                 [this] { UnloadMainWindow(); },
                                 [this] {
                                   session_->GiveUpRequest();
                                   automatic_.requestStarted = false;
                                 }}) {
  // Fixed once for the program's lifetime; the service link reads it through a lambda.
  maySetClock_ = adapters.maySetClock ? adapters.maySetClock() : ProcessMaySetClock();
}

App::~App() = default;

bool App::IsAnotherInstanceRunning() {
  // One instance per user session; the second process finds the mutex.
  instanceMutex_.reset(CreateMutexW(nullptr, FALSE, L"Local\\ZETO.SingleInstance"));
  // GetLastError is read right after CreateMutexW, which also returns a handle when the mutex
  // exists already. That handle stays in instanceMutex_, so the name lives as long as this
  // process.
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

bool App::Start() {
  // Decided before the instance check, so that a second start made automatically ends without a
  // message box.
  automatic_.active = app::IsAutoStartArguments(app::ArgumentsOf(commandLine_, ProgramFilePath()));
  if (IsAnotherInstanceRunning()) {
    // Ends before anything is read, written or installed.
    if (!automatic_.active) {
      ShowMessageBox(nullptr, std::string(app::texts::kCaption) + app::texts::kAlreadyRunning, MessageIcon::Exclamation,
                     MessageButtons::Ok);
    }
    return false;
  }
  if (!window_.Create()) return false;
  // Counts the main window. WindowClosed, on its destruction, brings the count back to zero and
  // posts WM_QUIT, unless the information dialog is still open.
  WindowOpened();
  window_.SetCaption(app::texts::kCaption);

  // The transfer's callbacks become work posted to the window with kTransferMessage. They run on
  // this thread when OnOtherMessage sees that message.
  transferEvents_ = std::make_unique<PostedWork>(window_.Handle(), kTransferMessage);
  transfer_ = sync::MakeWinInetTransfer(
      [events = transferEvents_.get()](std::function<void()> work) { events->Post(std::move(work)); }, monotonic_);
  // The session's callbacks use ticker_, which is made just below, before the window is shown or
  // the timer set.
  session_ = std::make_unique<sync::SyncSession>(sync::SyncEnvironment{
      *transfer_, ui_, *clock_, monotonic_, log_, [this] { return sync::ProxySettingsOf(options_); },
      [this] { return FindInternetAddress(); }, [this] { ticker_->RequestStarted(); },
      [this] { ticker_->CheckRequestAge(); },
      [this](const sync::SyncOutcome& outcome) {
        // The display shows the set clock at once, not only at the next tick.
        if (outcome.ClockIsRight()) window_.SetClockDisplay(app::ClockDisplayText(*clock_, clock_->LocalNow()));
        app::ShowSyncOutcome(outcome, OutcomeEffects());
      },
      sync::ParseTimeServer(TimeServerSetting()), sync::DayBeforeBuildDate(__DATE__)});
  // The automatic synchronisations go through serviceLink_ with true, where the Sync button passes
  // false.
  ticker_ = std::make_unique<app::Ticker>(app::TickEnvironment{
      automatic_, ui_, *clock_, options_, [this](const std::string& text) { window_.SetClockDisplay(text); },
      [this] { return FindInternetAddress(); }, [this] { serviceLink_->Synchronise(true); },
      [this] { return session_->RequestBusy(); }, [this] { session_->GiveUpRequest(); }, monotonic_});
  serviceClient_ = std::make_unique<ServicePipeClient>(window_.Handle(), kServiceMessage);
  // The service link gets two paths for a synchronisation: one hands it to the session, the other
  // to serviceClient_. The service client's replies come back as kServiceMessage and reach the
  // link through OnOtherMessage.
  serviceLink_ = std::make_unique<app::ServiceLink>(app::ServiceLinkEnvironment{
      ui_, log_, monotonic_, [] { return QueryServiceRegistration(); }, [this] { return maySetClock_; },
      [this] {
        // Read at each synchronisation: a policy may have come, changed or gone since.
        session_->SetServer(sync::ParseTimeServer(TimeServerSetting()));
        session_->StartTimeRequest();
      },
      [this] { return serviceClient_->RequestSynchronisation(); }, [] { return ServiceStopping(); },
      [this](const sync::SyncOutcome& outcome) { app::ShowSyncOutcome(outcome, OutcomeEffects()); }});
  // The clock shows the time from the first paint on.
  window_.SetClockDisplay(app::ClockDisplayText(*clock_, clock_->LocalNow()));

  // Placed before the window is first shown, so it appears at its stored position or centred.
  RestoreWindowPlacement();
  optionsDialog_.Create(window_.Handle(), window_.Icon());
  options_.SetAutoStartHandler([this] { settings::UpdateAutoStartRegistration(options_, autoStart_); });
  settings::CheckAutoStartRegistration(options_, autoStart_);
  options_.LoadFromStore(codePage_);
  tray_.AddTrayIcon(window_.Handle(), 0, window_.Icon(), TrayTipText());
  if (!automatic_.active) window_.Show();
  // options_ was handed this flag in the constructor; it turns true only after the load and the
  // first show.
  optionsLoaded_ = true;
  // Set last, so every WM_TIMER that OnOtherMessage handles finds ticker_, serviceLink_ and
  // transfer_ already made.
  SetTimer(window_.Handle(), kTickerTimerId, 1000, nullptr);
  return true;
}

int App::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchWindowMessage(message);
  // GetMessageW gives 0 on WM_QUIT and -1 on failure; both end the loop. The WM_QUIT wParam
  // carries the code from PostQuitMessage(0) in WindowClosed.
  return static_cast<int>(message.wParam);
}

std::string App::FindInternetAddress() {
  const net::AddressSearch search = net::FindInternetAddress(sockets_);
  // A notice is shown and the found address is still used. A fatal message ends the process at
  // once with code 1, so UnloadMainWindow never runs: no position is saved and the tray icon is
  // not removed there.
  if (!search.notice.empty()) ShowMessageBox(nullptr, search.notice, MessageIcon::None, MessageButtons::Ok);
  if (!search.fatalMessage.empty()) {
    ShowMessageBox(nullptr, search.fatalMessage, MessageIcon::None, MessageButtons::Ok);
    ExitProcess(1);  // without the shutdown steps
  }
  return search.address;
}

app::OutcomeEffects App::OutcomeEffects() {
  // Built anew for each outcome; its callbacks act on options_, on automatic_ and on the program's
  // end through ShutdownForms.
  return {ui_,
          *shell_,
          *clock_,
          [this] { return options_.AutoUnload() != 0; },
          [this] { ShutdownForms(); },
          [this] { automatic_ = {}; },
          ProgramVersionText(1, ProgramVersionNumbers()),
          WindowsVersionText(WindowsVersionNumbers()),
          [this](std::optional<int> retryAfter) { app::PlanAutomaticRetry(automatic_, retryAfter); }};
}

std::string App::ServiceInformation() {
  const std::string state = ServiceStateText();
  // No service state text means no service paragraph. The last outcome's status text is added only
  // when there is an outcome and its kind is not None.
  if (state.empty()) return {};
  const auto outcome = ServicePipeClient::LastOutcome();
  return info::ServiceParagraph(state, outcome && outcome->kind != svc::OutcomeKind::None
                                           ? std::optional<std::string>(outcome->statusText)
                                           : std::nullopt);
}

std::string App::TimeServerSetting() {
  // Policy and store are read afresh at every call, so a changed policy counts from the next
  // synchronisation without a restart.
  RegistryPolicySource policy(HKEY_CURRENT_USER, Wide(settings::kProgramPolicyKey));
  settings::PolicyOverlay settings = settings::ProgramSettingsWithPolicy(policy, store_);
  return settings::GetAppSetting(settings, settings::keys::kTimeServer, "");
}

std::optional<std::string> App::TimeServerPolicy() {
  RegistryPolicySource policy(HKEY_CURRENT_USER, Wide(settings::kProgramPolicyKey));
  // Only the policy's own value: none when the policy does not decide it, whatever the user has
  // stored.
  return settings::ProgramSettingsWithPolicy(policy, store_).PolicyValue(settings::keys::kTimeServer);
}

void App::OnButton(int index) {
  switch (index) {
    case kSyncButton:
      // false marks a request from the user; the ticker's automatic one passes true.
      serviceLink_->Synchronise(false);
      break;
    case kOkButton:
      window_.Hide();
      break;
    case kOptionsButton:
      ShowOptionsDialog();
      break;
    case kInfoButton:
      ShowInformationDialog();
      break;
    case kHelpButton:
      ShowOnlineHelp("", false, files_, *shell_, ui_, ProgramFolder());
      break;
    case kEndButton:
      ShutdownForms();
      break;
    default:
      break;
  }
}

void App::ToggleMainWindow() {
  // Showing or hiding the window by hand ends the automatic mode.
  automatic_.active = false;
  if (window_.IsVisible()) {
    window_.Hide();
  } else {
    window_.Show();
  }
}

void App::ShowOptionsDialog() {
  // A close that the user refused after the dialog was closed: build it anew
  // from the options, which kept their values.
  if (optionsDialog_.Handle() == nullptr) optionsDialog_.Create(window_.Handle(), window_.Icon());
  optionsDialog_.Show();
}

void App::ShowInformationDialog() { infoDialog_.ShowInformationDialog(); }

void App::ShutdownForms() { EndProgram(app::CloseReason::Program); }

void App::EndProgram(app::CloseReason reason) {
  // Does nothing once WM_DESTROY has cleared the window handle or end_ has unloaded it. The
  // options dialog closes first, and the window is destroyed only when Close reports that it did
  // the unload.
  if (window_.Handle() == nullptr || end_.Unloaded()) return;
  optionsDialog_.Close();
  if (end_.Close(reason)) window_.Destroy();
}

void App::UnloadMainWindow() {
  // Runs at most once, from end_. The session is waited for before the tray icon goes and the
  // position is stored.
  session_->WaitForEndOfExecution();
  tray_.RemoveTrayIcon(0);
  SaveWindowPlacement();
}

// Goes to end_ directly: a user's close only hides the window, so the options dialog is left as it
// is and nothing is destroyed.
void App::OnUserClose() { end_.Close(app::CloseReason::User); }

// Another program asks the window to close (taskkill without /f, an
// installer): the program ends in order.
void App::OnCloseFromOutside() { EndProgram(app::CloseReason::OtherProgram); }

void App::OnTrayMessage(LPARAM mouseMessage) {
  if (IsTrayPress(mouseMessage)) ToggleMainWindow();
}

bool App::OnQueryEndSession() { return end_.QueryEndSession(); }

void App::OnEndSession(bool ending) {
  if (end_.EndSession(ending)) window_.Destroy();
}

void App::OnSurfaceClick() { ShowInformationDialog(); }

void App::OnDestroyed() { WindowClosed(); }

void App::WindowOpened() { ++openWindows_; }

// The program ends when none of its windows is left; an open information
// dialog outlives the main window.
void App::WindowClosed() {
  if (--openWindows_ == 0) PostQuitMessage(0);
}

bool App::OnOtherMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  // Taskbar re-creation, service pipe replies and posted transfer work are tried in this order;
  // the first that claims the message ends the handling with result 0. The null checks cover
  // messages that arrive before Start has made these parts.
  if (tray_.HandleTaskbarCreated(message) ||
      (serviceClient_ && serviceClient_->HandleWindowMessage(message, *serviceLink_)) ||
      (transferEvents_ && transferEvents_->HandleWindowMessage(message))) {
    result = 0;
    return true;
  }
  if (message == WM_TIMER && wParam == kTickerTimerId) {
    // Once a second, in this order: the ticker, the service link, the transfer's watchdog, then
    // any posted work still waiting.
    ticker_->Tick();
    serviceLink_->Tick();
    transfer_->CheckWatchdog();
    transferEvents_->RunPending();  // a wake-up that could not be posted
    result = 0;
    return true;
  }
  return false;
}

void App::RestoreWindowPlacement() {
  const settings::TwipsSize screen = window_.ScreenTwips();
  // When StoredPlacement gives no position, or WouldShowAt finds no monitor for the moved frame,
  // the window is centred instead.
  const auto stored =
      settings::StoredPlacement(store_.Read(settings::keys::kTop), store_.Read(settings::keys::kLeft), screen);
  // A corner on the screen can still leave the whole window off it (the
  // position rounds to the pixel beyond the edge, or the screen has changed).
  if (stored && window_.WouldShowAt(*stored)) {
    // Each move takes the other coordinate from the current frame, so both calls are needed. The
    // order (top then left here, left then top below) gives the same result.
    window_.MoveTopTwips(stored->top);
    window_.MoveLeftTwips(stored->left);
    return;
  }
  const settings::TwipsPosition centred = settings::CentredPosition(screen, window_.SizeTwips());
  window_.MoveLeftTwips(centred.left);
  window_.MoveTopTwips(centred.top);
}

// The normal position, so that a minimised window keeps its place too; nothing
// is stored when it cannot be read.
void App::SaveWindowPlacement() {
  const auto position = window_.NormalPositionTwips();
  if (!position) return;
  settings::SaveAppSetting(store_, settings::keys::kTop, settings::PlacementText(position->top));
  settings::SaveAppSetting(store_, settings::keys::kLeft, settings::PlacementText(position->left));
}

}  // namespace zeto::win
