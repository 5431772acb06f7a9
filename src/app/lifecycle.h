// The decisions of the program's end: what a close request means, and that
// the main window is unloaded once.
#pragma once

#include <functional>
#include <utility>

#include "support/platform.h"

namespace zeto::app {

enum class CloseReason {
  User,            // close box, system menu, Alt+F4
  Program,         // the program ends itself
  OtherProgram,    // the task manager, an installer or any other program
  WindowsSession,  // Windows shuts down or logs the user off
};

struct CloseEnvironment {
  Ui& ui;
  std::function<bool()> transferRunning;
  // Abandons the running transfer: nothing of it is handled any more.
  std::function<void()> endTransfer;
  std::function<void()> hideMainWindow;
  // Ends the transfer, removes the tray icon and stores the window position.
  std::function<void()> unloadMainWindow;
  // The synchronisation and the automatic mode forget the request that was
  // ended for a session end that did not come.
  std::function<void()> forgetRequest;
};

// The end question is a modal box whose message loop goes on running: a reply
// that ends the program by itself can arrive while it is open, and a close can
// thus run inside another one. The main window is unloaded at most once.
class ProgramEnd {
 public:
  explicit ProgramEnd(CloseEnvironment environment) : env_(std::move(environment)) {}

  // A close request. True when it has unloaded the main window, which is then
  // to be destroyed. A user's close only hides it; while a transfer runs the
  // user is asked first.
  bool Close(CloseReason reason);

  // Windows asks whether the session may end (the same question as any close).
  bool QueryEndSession();
  // Windows' decision. Ending: true when the window was unloaded now and is to
  // be destroyed. Not ending: a transfer ended for it leaves the program idle.
  bool EndSession(bool ending);

  bool Unloaded() const { return unloaded_; }

 private:
  bool QueryUnload(CloseReason reason);
  void ReturnToIdle();

  CloseEnvironment env_;
  bool unloaded_ = false;
  // The session's end question ended a running transfer.
  bool transferEndedForSession_ = false;
};

}  // namespace zeto::app
