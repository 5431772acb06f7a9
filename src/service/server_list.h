// The service's time servers: its `TimeServer` setting may name several,
// separated by ';' ("zeit1.firma.de; zeit2.firma.de:8080; https://zeit3.firma.de").
// The tray program's own setting names one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zeto::svc {

inline constexpr std::size_t kMaxTimeServers = 8;
inline constexpr char kTimeServerSeparator = ';';

// The entries of the list, blanks around them removed, empty ones left out,
// at most kMaxTimeServers (the rest is ignored). An empty list gives one
// empty entry: the built-in host.
std::vector<std::string> SplitTimeServerList(std::string_view setting);

// Why `setting` is no list the service takes: more than kMaxTimeServers
// entries, or an entry that is empty between two separators or holds a
// blank. Empty when it is fine (the length and characters are checked with
// the other names).
std::string CheckTimeServerList(std::string_view setting);

}  // namespace zeto::svc
