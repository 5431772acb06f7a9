// Flags that several parts of the program share. They live on the one
// user-interface thread, so they are plain values.
#pragma once

#include <cstdint>

namespace zeto {

struct ModuleState {
  bool autoStartMode = false;        // started with /AUTOSTART and not yet done
  bool optionsLoaded = false;        // start-up has filled the options
  bool requestBusy = false;          // a time request is running
  std::int32_t requestSeconds = 0;   // age of the running request in ticks
  bool autoRequestStarted = false;   // the automatic request has been started
  bool firstReplyDiscarded = false;  // the first reply of a synchronisation was read
  bool freenetRetried = false;       // the one repeat after a provider page happened
};

}  // namespace zeto
