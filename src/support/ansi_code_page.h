// The system's ANSI code page: the 8-bit encoding of the log file, the tray
// tip and the scrambled password of older versions.
#pragma once

#include <string>
#include <string_view>

namespace zeto {

// Conversion between the program's UTF-8 texts and the ANSI code page;
// characters the code page lacks are replaced as the system does.
class AnsiCodePage {
 public:
  virtual ~AnsiCodePage() = default;
  virtual std::string FromUtf8(std::string_view utf8) = 0;
  virtual std::string ToUtf8(std::string_view ansi) = 0;
};

}  // namespace zeto
