#include "service/clock_rate.h"

#include <algorithm>
#include <cmath>

namespace zeto::svc {

void AdjustmentDither::SetRatePpm(double ratePpm) {
  const double increment = static_cast<double>(incrementUnits_);
  // At least one unit per update, and at most twice the increment: the
  // clock never stands still or runs at double speed.
  targetUnits_ = std::clamp(increment * (1.0 + ratePpm * 1e-6), 1.0, 2.0 * increment);
  carriedUnits_ = 0;
}

std::uint64_t AdjustmentDither::Next() {
  if (targetUnits_ == 0) SetRatePpm(0);
  const double wanted = targetUnits_ + carriedUnits_;
  const double whole = std::floor(wanted + 0.5);
  carriedUnits_ = wanted - whole;
  return static_cast<std::uint64_t>(whole);
}

}  // namespace zeto::svc
