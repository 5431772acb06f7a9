// The decisions of the program's end: what a close request means.
#pragma once

#include <functional>

#include "support/platform.h"
#include "sync/sync_session.h"
#include "sync/transfer.h"

namespace zeto::app {

enum class CloseReason {
  User,            // close box, system menu, Alt+F4
  Program,         // the program ends itself
  WindowsSession,  // Windows shuts down or logs the user off
};

struct CloseEnvironment {
  Ui& ui;
  sync::Transfer& transfer;
  sync::SyncSession& session;
  std::function<void()> hideMainWindow;
};

// True when the main window may close. A user's close only hides it; while a
// transfer runs the user is asked first.
bool QueryUnload(CloseReason reason, CloseEnvironment& environment);

}  // namespace zeto::app
