#include "support/platform.h"

namespace zeto {

std::string DateTimeText(Clock& clock, const DateTime& local) {
  std::string text = clock.ShortDateText(local);
  if (local.hour != 0 || local.minute != 0 || local.second != 0) text += " " + clock.LongTimeText(local);
  return text;
}

}  // namespace zeto
