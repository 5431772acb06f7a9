// Stand-ins for the Windows adapters, for the native unit tests.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "net/address_discovery.h"
#include "settings/autostart.h"
#include "settings/password_scrambling.h"
#include "settings/policy_overlay.h"
#include "settings/settings_store.h"
#include "support/ansi_code_page.h"
#include "support/platform.h"
#include "sync/transfer.h"

namespace zeto::testing {

// A clock the test moves by hand; setting it takes the UTC time as local
// time (the tests run in a zone without offset).
class FakeClock : public Clock {
 public:
  // Local and UTC readings both come from this one field.
  DateTime now{2026, 12, 13, 14, 3, 59};
  int nowMilliseconds = 0;
  // Returned by every SetSystemTimeUtc; the clock moves only when its ok is set.
  ClockSetResult setResult{};
  // Lets a test report success while the clock stays where it was.
  bool setMovesClock = true;
  std::vector<DateTime> setCalls;        // to the second
  std::vector<int> setMilliseconds;      // the milliseconds of each call
  // Runs after each LocalNow, so a test can let a second pass between two readings.
  std::function<void()> afterRead;

  // Returns the value read before afterRead runs, so a hook that changes now affects only the next
  // reading.
  DateTime LocalNow() override {
    DateTime value = now;
    if (afterRead) afterRead();
    return value;
  }
  UtcMilliseconds UtcNow() override { return UtcMillisecondsOf(now, nowMilliseconds); }
  // Every call is recorded, split into whole seconds and milliseconds, even when it fails.
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override {
    int milliseconds = 0;
    const DateTime target = DateTimeOfUtcMilliseconds(utc, &milliseconds);
    setCalls.push_back(target);
    setMilliseconds.push_back(milliseconds);
    if (setResult.ok && setMovesClock) {
      now = target;
      nowMilliseconds = milliseconds;
    }
    return setResult;
  }
  std::string ShortDateText(const DateTime& t) override {
    char buffer[32];
    // Day and month without leading zeros, the year with four digits.
    std::snprintf(buffer, sizeof buffer, "%d.%d.%04d", t.day, t.month, t.year);
    return buffer;
  }
  std::string LongTimeText(const DateTime& t) override {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buffer;
  }
};

// A monotonic clock the test moves by hand, in microseconds.
struct FakeMonotonicClock : MonotonicClock {
  std::int64_t now = 5'000'000;
  std::int64_t Microseconds() override { return now; }
};

class FakeUi : public Ui {
 public:
  std::vector<std::string> statusTexts;
  int beeps = 0;
  struct Message {
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
  };
  std::vector<Message> messages;
  // Queued answers are used front to back; once they run out, a yes/no question gets No and any
  // other box gets Ok.
  std::deque<MessageResult> answers;  // next answers; Ok/No by default
  bool syncButtonEnabled = true;

  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void Beep() override { ++beeps; }
  MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    messages.push_back({text, icon, buttons});
    if (!answers.empty()) {
      const MessageResult answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return buttons == MessageButtons::YesNoDefaultNo ? MessageResult::No : MessageResult::Ok;
  }
  void EnableSyncButton(bool enabled) override { syncButtonEnabled = enabled; }
  // Empty when no status was ever set.
  std::string LastStatus() const { return statusTexts.empty() ? std::string() : statusTexts.back(); }
};

// The registry as a map of (root, key, value name) to text.
class FakeRegistry : public settings::Registry {
 public:
  using Key = std::tuple<settings::RegistryRoot, std::string, std::string>;
  std::map<Key, std::string> values;
  // Counts every WriteString, including ones that store an unchanged value.
  int writes = 0;

  bool ValueExists(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override {
    return values.count({root, subKey, name}) != 0;
  }
  std::string ReadString(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override {
    auto it = values.find({root, subKey, name});
    // A missing value reads as empty text, the same as an empty stored value.
    return it == values.end() ? std::string() : it->second;
  }
  void WriteString(settings::RegistryRoot root, const std::string& subKey, const std::string& name, const std::string& data) override {
    ++writes;
    values[{root, subKey, name}] = data;
  }
  void DeleteValue(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override {
    values.erase({root, subKey, name});
  }
};

class FakeFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;  // path -> content (lines joined with CR LF)
  std::set<std::string> hidden;              // existing, but not ordinary
  std::set<std::string> unwritable;
  std::set<std::string> undeletable;
  std::set<std::string> attributesLocked;
  std::set<std::string> links;      // files and folders that are links
  std::set<std::string> immovable;  // held open: neither renamed nor replaced

  bool OrdinaryFileExists(const std::string& path) override {
    // A hidden file exists but is not ordinary, so it reports false; an empty path never matches.
    return !path.empty() && files.count(path) != 0 && hidden.count(path) == 0;
  }
  void AppendLine(const std::string& path, std::string_view text) override {
    // Lines written to an unwritable path are silently dropped.
    if (unwritable.count(path)) return;
    // Creates the file on first append; each line ends in CR LF.
    files[path] += std::string(text) + "\r\n";
  }
  bool ResetAttributes(const std::string& path) override {
    if (attributesLocked.count(path)) return false;
    // Clears hidden even for a missing file, but reports success only when the file exists.
    hidden.erase(path);
    return files.count(path) != 0;
  }
  bool RemoveFile(const std::string& path) override {
    if (undeletable.count(path)) return false;
    return files.erase(path) != 0;
  }
  std::optional<std::uint64_t> FileSize(const std::string& path) override {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second.size();
  }
  bool MoveReplacing(const std::string& from, const std::string& to) override {
    const auto found = files.find(from);
    // Fails when the source is missing or either path is held open; otherwise the target's content
    // is replaced.
    if (found == files.end() || immovable.count(from) || immovable.count(to)) return false;
    std::string content = std::move(found->second);
    files.erase(found);
    files[to] = std::move(content);
    return true;
  }
  bool IsLink(const std::string& path) override { return links.count(path) != 0; }

  // The lines written to `path`; none when it does not exist.
  std::vector<std::string> Lines(const std::string& path) const {
    std::vector<std::string> lines;
    const auto found = files.find(path);
    if (found == files.end()) return lines;
    std::string_view text = found->second;
    // Splits on CR LF; any text after the last CR LF is not returned.
    for (std::size_t end; (end = text.find("\r\n")) != std::string_view::npos; text.remove_prefix(end + 2)) {
      lines.emplace_back(text.substr(0, end));
    }
    return lines;
  }
};

class FakeShell : public Shell {
 public:
  std::vector<std::pair<std::string, int>> opened;
  void Open(const std::string& target, int showCommand) override { opened.emplace_back(target, showCommand); }
};

class FakeStore : public settings::SettingsStore {
 public:
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> writes;
  std::vector<std::string> removals;
  // Absent keys read as nullopt, which keeps them apart from a stored empty value.
  std::optional<std::string> Read(const std::string& key) override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void Save(const std::string& key, const std::string& value) override {
    values[key] = value;
    // Saves and removals are also logged in order, so tests can check what was written and not
    // just the final map.
    writes.emplace_back(key, value);
  }
  void Remove(const std::string& key) override {
    values.erase(key);
    removals.push_back(key);
  }
};

// A policy key's values; it counts every reading.
class FakePolicy : public settings::PolicySource {
 public:
  std::map<std::string, std::string> values;
  int reads = 0;
  std::optional<std::string> Read(const std::string& name) override {
    // Counts reads of present and absent names alike.
    ++reads;
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// "Protects" by reversing and prefixing, so tests can see it happened.
class FakeProtector : public settings::SecretProtector {
 public:
  bool fail = false;
  std::optional<std::string> Protect(std::string_view plain) override {
    if (fail) return std::nullopt;
    // "abc" becomes "Pcba".
    return "P" + std::string(plain.rbegin(), plain.rend());
  }
  std::optional<std::string> Unprotect(std::string_view bytes) override {
    // Accepts only text starting with P and reverses the rest: "Pcba" gives back "abc".
    if (fail || bytes.empty() || bytes[0] != 'P') return std::nullopt;
    return std::string(bytes.rbegin(), bytes.rend() - 1);
  }
};

// Windows-1252 for the characters the tests use (Latin-1 range).
class Latin1CodePage : public AnsiCodePage {
 public:
  // ASCII passes through, and each two-byte sequence becomes one byte. Any other lead byte, every
  // byte of a longer sequence, and a two-byte lead at the very end each become ?.
  std::string FromUtf8(std::string_view utf8) override {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
        // C3 A4 gives (0x03 << 6) | 0x24 = 0xE4.
        out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      } else {
        out += '?';
      }
    }
    return out;
  }
  std::string ToUtf8(std::string_view ansi) override {
    std::string out;
    for (char ch : ansi) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        // A byte of 0x80 or above becomes two bytes: 0xE4 gives C3 A4.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
};

// A transfer whose course the test scripts: each Start is recorded, and the
// test delivers states and the completion.
class FakeTransfer : public sync::Transfer {
 public:
  std::vector<sync::TransferRequest> requests;
  bool running = false;
  int cancels = 0;
  // The Retry-After header of the replies that follow.
  std::string retryAfter;
  void Start(const sync::TransferRequest& request) override {
    // A new Start while one is running cancels it first, so cancels also counts replaced requests.
    if (running) Cancel();
    requests.push_back(request);
    running = true;
  }
  bool Running() const override { return running; }
  void Cancel() override {
    ++cancels;
    running = false;
  }

  // Ends the running request with a reply.
  void Complete(const std::string& body, int httpStatus = 200, bool bodyCut = false) {
    CompleteTimed(body, 0, 0, httpStatus, bodyCut);
  }
  // The same, with when the request left and the reply arrived (monotonic microseconds).
  void CompleteTimed(const std::string& body, std::int64_t sentAt, std::int64_t arrivedAt, int httpStatus = 200,
                     bool bodyCut = false) {
    // running is cleared before ReportCompletion, so a handler that starts a new request finds the
    // transfer idle.
    running = false;
    sync::TransferResult result;
    result.ok = true;
    result.httpStatus = httpStatus;
    result.body = body;
    result.bodyCut = bodyCut;
    result.requestSentAt = sentAt;
    result.replyArrivedAt = arrivedAt;
    // Every completed reply carries the current retryAfter text.
    result.retryAfter = retryAfter;
    ReportCompletion(result);
  }
  void Fail(long number, const std::string& text, bool certificateRejected = false) {
    // A failure does not set ok; it carries the error number, text and certificate flag.
    running = false;
    sync::TransferResult result;
    result.errorNumber = number;
    result.errorText = text;
    result.certificateRejected = certificateRejected;
    ReportCompletion(result);
  }
  void State(int state) { ReportState(state); }
};

class FakeHostAddresses : public net::HostAddresses {
 public:
  int startResult = 0;
  int hostNameError = 0;
  std::string hostName = "rechner";
  std::vector<std::string> addresses;  // dotted
  int cleanResult = 0;
  int lookups = 0;
  int starts = 0;
  int cleans = 0;

  int StartSockets() override {
    ++starts;
    return startResult;
  }
  int GetHostName(std::string& name) override {
    // A nonzero error is returned and name is left untouched.
    if (hostNameError) return hostNameError;
    name = hostName;
    return 0;
  }
  std::string GetHostAddressBytes(const std::string&, int index) override {
    // Counts every call, including out-of-range indexes, which return empty bytes.
    ++lookups;
    if (index < 0 || index >= static_cast<int>(addresses.size())) return {};
    std::string bytes;
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(addresses[index].c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    for (unsigned part : {a, b, c, d}) bytes += static_cast<char>(part);
    return bytes;
  }
  int CleanSockets() override {
    ++cleans;
    return cleanResult;
  }
};

}  // namespace zeto::testing
