// The rate of the system clock, which the service changes to correct small
// offsets without a jump (slewing). Units: ppm, parts per million of the
// nominal rate; positive runs the clock fast.
#pragma once

#include <cstdint>

namespace zeto::svc {

class ClockRate {
 public:
  virtual ~ClockRate() = default;
  // The clock runs `ratePpm` faster than nominal (negative: slower) until
  // told otherwise; false when the system refuses.
  virtual bool SetRatePpm(double ratePpm) = 0;
  // The clock's own rate again: when the service stops, nobody corrects it.
  virtual void Release() = 0;
  // Once a second: where the system's unit is coarse, the next of the values
  // that reach the rate on average.
  virtual void Tick() = 0;
  // The finest step of the rate the system offers, in ppm.
  virtual double ResolutionPpm() const = 0;
};

// The system adds `incrementUnits` to the clock at each of its updates when
// nobody adjusts it; an adjustment of increment·(1 + rate·10⁻⁶) runs it at
// `rate` ppm. A unit is coarse where the increment is small (the classic
// interface counts 100 ns per 15.625 ms update: one unit is 6.4 ppm), so the
// adjustment alternates between the two neighbouring whole units, each second
// the one that keeps the average on the rate asked for.
class AdjustmentDither {
 public:
  explicit AdjustmentDither(std::uint64_t incrementUnits) : incrementUnits_(incrementUnits) {}

  // Rates beyond what a nonzero adjustment can express are cut to it.
  void SetRatePpm(double ratePpm);
  // The adjustment for the next second.
  std::uint64_t Next();

  double ResolutionPpm() const { return 1e6 / static_cast<double>(incrementUnits_); }
  std::uint64_t IncrementUnits() const { return incrementUnits_; }

 private:
  std::uint64_t incrementUnits_;
  double targetUnits_ = 0;  // increment·(1 + rate·10⁻⁶), not rounded
  double carriedUnits_ = 0;  // what the whole units so far fell short of the target, summed
};

}  // namespace zeto::svc
