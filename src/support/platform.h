// Small interfaces through which the portable core reaches Windows. The
// Windows build implements them in the *_win files; the unit tests use fakes.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeto {

// A calendar date and time of day, to the second.
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  auto operator<=>(const DateTime&) const = default;
};

// An instant in Coordinated Universal Time: milliseconds since
// 1970-01-01 00:00:00 UTC.
using UtcMilliseconds = std::int64_t;

// The instant of a UTC date and time plus milliseconds, and back (proleptic
// Gregorian calendar; the back conversion gives the milliseconds apart).
UtcMilliseconds UtcMillisecondsOf(const DateTime& utc, int milliseconds = 0);
DateTime DateTimeOfUtcMilliseconds(UtcMilliseconds instant, int* milliseconds = nullptr);

struct ClockSetResult {
  bool ok = true;
  unsigned long error = 0;  // system error number when !ok
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime LocalNow() = 0;
  // The system clock in UTC, read as precisely as the system allows.
  virtual UtcMilliseconds UtcNow() = 0;
  // Sets the system clock to a UTC instant, milliseconds included.
  virtual ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) = 0;
  // The user's regional short date and long time formats.
  virtual std::string ShortDateText(const DateTime& local) = 0;
  virtual std::string LongTimeText(const DateTime& local) = 0;
};

// A clock that only moves forward, at a steady rate, whatever is done to the
// system clock: for measuring spans such as a round trip.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Microseconds since an arbitrary fixed moment.
  virtual std::int64_t Microseconds() = 0;
};

// Short date, a blank and long time; at exactly midnight the date alone.
std::string DateTimeText(Clock& clock, const DateTime& local);

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True for an existing ordinary file; hidden and system files, folders and
  // any error give false.
  virtual bool OrdinaryFileExists(const std::string& path) = 0;
  // Appends `text` in the ANSI code page and CR LF; failures are swallowed.
  virtual void AppendLine(const std::string& path, std::string_view text) = 0;
  virtual bool ResetAttributes(const std::string& path) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
  // The size of an existing file in bytes; nothing when it cannot be read.
  virtual std::optional<std::uint64_t> FileSize(const std::string& path) = 0;
  // Renames the file `from` to `to`, replacing a file there.
  virtual bool MoveReplacing(const std::string& from, const std::string& to) = 0;
  // True when the file or folder `path` is a link (a reparse point: a
  // symbolic link, a junction); false when it is none or does not exist.
  virtual bool IsLink(const std::string& path) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Hands a web address, mail address or file to the shell; nothing is reported.
  virtual void Open(const std::string& target, int showCommand) = 0;
};

enum class MessageIcon { None, Information, Exclamation, Question, Critical };
enum class MessageButtons { Ok, OkCancel, YesNoDefaultNo };
enum class MessageResult { Ok, Cancel, Yes, No };

// Where a synchronisation reports its progress: the program's status line,
// or the service's clients.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void Beep() = 0;
  virtual void EnableSyncButton(bool enabled) = 0;
};

// What the program's logic needs of its user interface.
class Ui : public StatusDisplay {
 public:
  // Modal message box with the program's title as caption.
  virtual MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) = 0;
};

}  // namespace zeto
