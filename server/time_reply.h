// Reply logic of zeto-timed, kept free of any socket code so it can be tested alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zeto::timed {

// A UTC calendar time, full year (e.g. 2026).
struct UtcTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

UtcTime to_utc(std::chrono::system_clock::time_point tp);

// Marker followed by YYMMDDhhmmss, YY being the year within the century, then
// ".mmm". Readers that know only the six fields stop after them.
std::string format_time_reply(const UtcTime& t);

// Marker followed by "ERR": the asking program version is no longer served.
std::string outdated_reply();

enum class ReplyKind {
  Time,      // 200, current time
  Outdated,  // 200, marker + ERR
  NotFound,  // 404
};

// Decides how to answer a request. The whole query of a GET (or HEAD) on the
// time path is the token; tokens are compared byte for byte as they arrive (no
// decoding).
ReplyKind classify_request(std::string_view method, std::string_view target,
                           const std::vector<std::string>& served_tokens);

// "2026-12-13T14:30:59Z", used at the start of every log line.
std::string format_log_time(const UtcTime& t);

// One log line (without newline). Anything a client sent is made printable so a
// crafted request cannot forge or break log lines.
std::string format_log_line(const UtcTime& t, std::string_view remote_addr, int remote_port, std::string_view method,
                            std::string_view target, int status);

}  // namespace zeto::timed
