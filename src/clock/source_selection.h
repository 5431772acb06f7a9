// Which time servers to believe when several answer (Marzullo's algorithm,
// as NTP's selection uses it).
//
// Offsets are server time minus clock time in milliseconds, all taken at
// about the same moment (one poll).
#pragma once

#include <vector>

namespace zeto::clock {

// One server's best answer of a poll.
struct Candidate {
  int server = 0;          // the server's number (its place in the configured list)
  double offsetMs = 0;     // its offset
  double halfWidthMs = 0;  // the true offset lies within offsetMs ± this: half the round trip plus the server's error
  double errorMs = 1;      // its standard error (weight when combining), > 0
};

struct Selection {
  bool majority = false;      // more than half of the configured servers agree
  std::vector<int> trusted;   // the servers that agree (whether or not they are a majority), ascending
  std::vector<int> dropped;   // the candidates that do not, ascending
  double offsetMs = 0;        // the trusted servers' offsets combined, weighted by their errors
  double errorMs = 0;         // the combined offset's standard error
};

// The largest set of candidates whose intervals share a point; a majority
// when it holds more than half of `configuredServers` (not only of those that
// answered: two of three configured servers must agree, even when the third
// did not answer). Two sets of equal size cannot both be a majority; of
// them, the one lower on the time axis is named.
Selection SelectSources(const std::vector<Candidate>& candidates, int configuredServers);

}  // namespace zeto::clock
