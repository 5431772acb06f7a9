#include "clock/source_selection.h"

#include <algorithm>
#include <cmath>

namespace zeto::clock {

Selection SelectSources(const std::vector<Candidate>& candidates, int configuredServers) {
  Selection selection;
  if (candidates.empty()) return selection;
  // Sweep the interval ends in order; a start before an end at the same
  // point, so that touching intervals count as overlapping.
  struct Edge {
    double at;
    int step;  // +1 start, -1 end
  };
  std::vector<Edge> edges;
  for (const Candidate& c : candidates) {
    edges.push_back({c.offsetMs - c.halfWidthMs, +1});
    edges.push_back({c.offsetMs + c.halfWidthMs, -1});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return a.at < b.at || (a.at == b.at && a.step > b.step);
  });
  int count = 0, best = 0;
  double bestLow = 0, bestHigh = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    count += edges[i].step;
    if (edges[i].step > 0 && count > best) {
      best = count;
      bestLow = edges[i].at;
      bestHigh = edges[i + 1].at;  // the next edge closes the common part
    }
  }
  // Every candidate whose interval holds the middle of the common part.
  const double point = (bestLow + bestHigh) / 2;
  double weights = 0, sum = 0;
  for (const Candidate& c : candidates) {
    if (std::abs(c.offsetMs - point) <= c.halfWidthMs) {
      selection.trusted.push_back(c.server);
      const double w = 1.0 / (c.errorMs * c.errorMs);
      weights += w;
      sum += w * c.offsetMs;
    } else {
      selection.dropped.push_back(c.server);
    }
  }
  std::sort(selection.trusted.begin(), selection.trusted.end());
  std::sort(selection.dropped.begin(), selection.dropped.end());
  selection.majority = 2 * static_cast<int>(selection.trusted.size()) > configuredServers;
  selection.offsetMs = sum / weights;
  selection.errorMs = std::sqrt(1.0 / weights);
  return selection;
}

}  // namespace zeto::clock
