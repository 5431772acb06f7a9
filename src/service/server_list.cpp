/*
 * Splits the TimeServer setting at ';' into trimmed entries. SplitTimeServerList gives the servers
 * to use, and CheckTimeServerList the reason a setting is refused. Both build on Entries, which
 * keeps empty entries so the check can see them.
 */
#include "service/server_list.h"

#include <utility>

#include "service/texts.h"
#include "support/text_helpers.h"

namespace zeto::svc {

namespace {

// Always yields at least one entry: "a;;b;" gives "a", "", "b", "".
std::vector<std::string> Entries(std::string_view setting) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = setting.find(kTimeServerSeparator, start);
    entries.push_back(TrimBlanks(setting.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return entries;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> SplitTimeServerList(std::string_view setting) {
  std::vector<std::string> servers;
  for (std::string& entry : Entries(setting)) {
    if (!entry.empty() && servers.size() < kMaxTimeServers) servers.push_back(std::move(entry));
  }
  // With no usable entry, for example "" or " ; ", the result is one empty entry.
  if (servers.empty()) servers.emplace_back();
  return servers;
}

std::string CheckTimeServerList(std::string_view setting) {
  const std::vector<std::string> entries = Entries(setting);
  // A lone entry is not checked here, not even for blanks.
  if (entries.size() == 1) return {};  // one server, as always: anything the program takes
  if (entries.size() > kMaxTimeServers) return texts::kTooManyServers;
  // A trailing separator is harmless; an empty entry inside the list is a typing error.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty() && i + 1 < entries.size()) return texts::kEmptyServerEntry;
    // Entries are already trimmed, so this finds only inner blanks, as in "a b".
    if (entries[i].find_first_of(" \t") != std::string::npos) return texts::kBlankInServerEntry + entries[i];
  }
  return {};
}

}  // namespace zeto::svc
