// The run of columns of one row of a streak that can pass the pixel test d * d < 1, with the proof
// that it holds every such column. Internal to render/; internal linkage (see render/depth.h).
#pragma once

#include <cstdint>

#include "render/streak_setup.h"

namespace {

// The row base b = yf * gy + g0, as the rows compute it.
inline float RowBase(const streak_internal::StreakRows& s, int32_t row) {
  const float yf = static_cast<float>(row);
  const float yTerm = yf * s.gy;
  return yTerm + s.g0;
}

// The columns of a row that can pass d * d < 1: a run [lo, hi] of the box's columns that contains
// every such column, and rarely one more on a side, which the pixel loop then rejects with the
// exact test.
//
// Why the bound holds. For column x (exactly xf, since x < 2^24), p = fl(xf * gx) and
// d = fl(p + b). Rounding is monotone and 1 is a float, so fl(d * d) < 1 implies |d| < 1, which
// implies |p + b| < 1, so |p| < 1 + |b|; and |p - xf * gx| <= 2^-23 (1 + |b|) + 2^-150 (relative
// rounding, or the absolute error of an underflow). Hence every column that passes satisfies
// |x gx + b| < t = 1 + 2^-22 (|b| + 2) in exact arithmetic, that is x lies strictly between
// low = (-t - b) / gx and high = (t - b) / gx (for gx < 0 the two exchange). b is a monotone
// function of the row (rounded operations are monotone), so |b| <= B = max(|b(firstY)|,
// |b(lastY)|) over the box, and t is taken with B.
//
// The ends are computed in double precision, three roundings with a relative error below 2^-51.
// When (t + B) / |gx| < 2^29 (DIRECT), every end is below 2^29 in magnitude and off by less than
// 2^-22 columns, which SLACK covers: a passing column x satisfies low - SLACK < x <
// high + SLACK, so x >= floor(low - SLACK) + 1 and x <= trunc(high + SLACK) whenever that is
// not negative. With w = low - SLACK, floor(w) + 1 = trunc(w + 1) for w >= -1, and for w < -1
// trunc(w + 1) <= 0 <= firstX, so lo = max(trunc(w + 1), firstX) holds every passing column;
// likewise hi = min(trunc(high + SLACK), lastX) (for a negative end there is none to hold).
// Otherwise (CLAMPED) each end is first clamped to 4 columns beyond the box: an end within them
// is below 2^25 and off by less than 2^-26, and an end beyond them stays beyond the box after its
// error, so the same conversions hold.
//
// Rows are scanned whole (WHOLE, the plain way) when the bound does not apply: gx is 0 or not
// finite, B is not finite, or the image is 2^24 columns wide or more (columns beyond 2^24 round
// to float).
class ColumnSpan {
 public:
  enum class Mode { DIRECT, CLAMPED, WHOLE };

  explicit ColumnSpan(const streak_internal::StreakRows& s) : firstX_(s.firstX), lastX_(s.lastX) {
    const double bFirst = __builtin_fabs(static_cast<double>(RowBase(s, s.firstY)));
    const double bLast = __builtin_fabs(static_cast<double>(RowBase(s, s.lastY)));
    const double bMax = bFirst > bLast ? bFirst : bLast;
    if (s.gx == 0.0f || !__builtin_isfinite(s.gx) || !__builtin_isfinite(bMax) ||
        s.lastX >= FIRST_INEXACT_COLUMN) {
      mode_ = Mode::WHOLE;
      return;
    }
    const double t = 1.0 + (bMax + 2.0) * 0x1p-22;
    inverseGx_ = 1.0 / static_cast<double>(s.gx);
    // The end that is the lower one: (-t - b) / gx for gx > 0, (t - b) / gx for gx < 0.
    lowTerm_ = inverseGx_ > 0.0 ? -t : t;
    highTerm_ = -lowTerm_;
    lowest_ = static_cast<double>(firstX_) - 4.0;
    highest_ = static_cast<double>(lastX_) + 4.0;
    mode_ = (t + bMax) * __builtin_fabs(inverseGx_) < 0x1p29 ? Mode::DIRECT : Mode::CLAMPED;
  }

  Mode Kind() const { return mode_; }
  // What the lanes of several rows need (DIRECT mode).
  double LowTerm() const { return lowTerm_; }
  double HighTerm() const { return highTerm_; }
  double InverseGx() const { return inverseGx_; }
  static constexpr double Slack() { return SLACK; }
  // The width of the band d * d < 1 across a row, in columns.
  double Reach() const { return __builtin_fabs(highTerm_ - lowTerm_) * __builtin_fabs(inverseGx_); }

  // The run of a row in DIRECT mode.
  void Direct(float b, int32_t* lo, int32_t* hi) const {
    const double bd = static_cast<double>(b);
    Convert((lowTerm_ - bd) * inverseGx_, (highTerm_ - bd) * inverseGx_, lo, hi);
  }

  // The run of a row in any mode.
  void Any(float b, int32_t* lo, int32_t* hi) const {
    if (mode_ == Mode::WHOLE) {
      *lo = firstX_;
      *hi = lastX_;
      return;
    }
    const double bd = static_cast<double>(b);
    double low = (lowTerm_ - bd) * inverseGx_;
    double high = (highTerm_ - bd) * inverseGx_;
    if (mode_ == Mode::CLAMPED) {
      low = low < lowest_ ? lowest_ : (low > highest_ ? highest_ : low);
      high = high < lowest_ ? lowest_ : (high > highest_ ? highest_ : high);
    }
    Convert(low, high, lo, hi);
  }

 private:
  static constexpr int32_t FIRST_INEXACT_COLUMN = 16777216;  // 2^24
  static constexpr double SLACK = 0x1p-16;                   // columns, against 2^-22 of error

  void Convert(double low, double high, int32_t* lo, int32_t* hi) const {
    const int32_t first = static_cast<int32_t>((low - SLACK) + 1.0);
    const int32_t last = static_cast<int32_t>(high + SLACK);
    *lo = first > firstX_ ? first : firstX_;
    *hi = last < lastX_ ? last : lastX_;
  }

  int32_t firstX_;
  int32_t lastX_;
  Mode mode_ = Mode::WHOLE;
  double inverseGx_ = 0.0;
  double lowTerm_ = 0.0;
  double highTerm_ = 0.0;
  double lowest_ = 0.0;
  double highest_ = 0.0;
};

}  // namespace
