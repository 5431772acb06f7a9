// The synchronisation the service runs: the program's own session over WinHTTP.
#pragma once

#include <memory>

#include "service/service_win.h"

namespace zeto::win {

std::unique_ptr<ServiceSynchroniser> MakeServiceSynchroniser(SynchroniserParts parts);

}  // namespace zeto::win
