// zeto-timed's handling of a request: the input holds the method, the
// request target and the remote address on its first three lines; the lines
// after them are the served tokens.
//
// Properties: only a GET or HEAD of the time path with a served token gets
// the time; the log line of any request is one line of its five fields (time,
// client, method, target, status) holding only printable characters, so a client can neither forge nor break lines; the
// reply the service writes for any moment is read back by the program as
// that moment.
#include <string>

#include "fuzz_check.h"
#include "sync/time_reply.h"
#include "sync/time_service.h"
#include "time_reply.h"

namespace {

using namespace zeto;
using fuzz::Check;

bool EndsWithToken(std::string_view target, const std::vector<std::string>& tokens) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  const std::string_view token = target.substr(q + 1);
  for (const auto& served : tokens) {
    if (!served.empty() && token == served) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = fuzz::Split(fuzz::AsText(data, size));
  lines.resize(std::max<std::size_t>(lines.size(), 3));
  const std::string& method = lines[0];
  const std::string& target = lines[1];
  const std::string& remote = lines[2];
  const std::vector<std::string> tokens(lines.begin() + 3, lines.end());

  const timed::ReplyKind kind = timed::classify_request(method, target, tokens);
  if (kind != timed::ReplyKind::NotFound) {
    Check(method == "GET" || method == "HEAD", "only GET and HEAD are answered");
    Check(target.find(std::string(service::kTimePath).substr(0, 6)) != std::string::npos,
          "only the time path is answered");
  }
  if (kind == timed::ReplyKind::Time) Check(EndsWithToken(target, tokens), "the time goes only to a served token");

  // A moment from the input's size and first bytes, within the years the
  // two-digit reply can name.
  std::uint64_t seed = size;
  for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed * 131 + data[i];
  const auto moment = std::chrono::sys_days{std::chrono::year{2000} / 1 / 1} +
                      std::chrono::milliseconds(static_cast<std::int64_t>(seed % (100ULL * 365 * 86'400'000)));
  const timed::UtcTime utc = timed::to_utc(moment);
  const int status = kind == timed::ReplyKind::NotFound ? 404 : 200;
  const int port = static_cast<int>(seed % 70'000) - 1;
  const std::string line = timed::format_log_line(utc, remote, port, method, target, status);
  int blanks = 0;
  for (const char c : line) {
    Check(c >= 0x20 && c < 0x7f, "a log line holds only printable characters");
    if (c == ' ') ++blanks;
  }
  Check(blanks == 4, "a log line has five fields");
  // The client's texts are cut (64, 16 and 256 bytes), each byte at most
  // four characters when escaped.
  Check(line.size() <= 1400, "a log line is bounded whatever the client sends");

  const std::string reply = timed::format_time_reply(utc);
  const std::string_view marker = service::kReplyMarker;
  Check(sync::ClassifyReply(reply, marker) == sync::ReplyKind::Fields, "the program takes the service's reply");
  const auto read = sync::ReadReplyTime(reply, marker.size(), {2000, 1, 1, 0, 0, 0});
  Check(read.has_value() && read->year == utc.year && read->month == utc.month && read->day == utc.day &&
            read->hour == utc.hour && read->minute == utc.minute && read->second == utc.second,
        "the program reads the moment the service wrote");
  return 0;
}
