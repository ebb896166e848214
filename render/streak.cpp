// Streak rasterisation: one soft segment from tail to head, composited pixel by pixel.
//
// The bytes are those of the plain drawing (streak_reference.cpp: every pixel of the clamped box
// visited, every covered pixel composited through the blend pointer); this version gets there
// with less work:
// - per row, only a narrow run of columns is visited: a bound, worked out in double precision,
//   on the columns that can pass the test d * d < 1, and every column in it is then tested with
//   the same single-precision arithmetic as before (ColumnSpan below);
// - when blend is one of the four known compositing functions, it is inlined per depth and mode
//   (streak_composite.h), with constant divisors over opaque pixels and multiply-and-shift
//   reciprocals elsewhere; any other function is called per pixel, in the plain order;
// - with SSE2 and a known function, pixels are drawn four neighbouring columns at a time: along
//   each row's run for wide bands (DrawRunInLanes), through a window of four or eight columns
//   that holds the whole run for narrow ones (DrawRowWindows); where the processor has AVX2,
//   eight columns at a time along wide runs (DrawRunInEights) and two rows' windows at a time
//   (DrawRowPairs); the float arithmetic is lane by lane the same as for one pixel;
// - the cache lines of the rows ahead are prefetched;
// - everything fixed for the streak is computed once, before the rows.
// Every pixel is still composited at most once per streak; pixels of different rows or columns
// may be composited in another order than the plain drawing's, which no known function can tell.
//
// Arithmetic: single precision throughout (the square root and the column bound aside), one
// operation per named float so that nothing is reordered, widened or fused (the build also passes
// -ffp-contract=off). Integer conversions truncate toward zero. Nothing is allocated.
#include "render/streak.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "render/streak_common.h"
#include "render/streak_composite.h"

namespace {

using streak_internal::AllFinite;
using streak_internal::ClampInto;
using streak_internal::Streak16Traits;
using streak_internal::Streak8Traits;
using streak_internal::TruncToInt64;
using streak_internal::WithinBufferRange;

template <typename Pixel>
Pixel* RowAt(const PF_EffectWorld& world, int32_t row) {
  // Rows may run bottom-up (negative rowbytes); the offset is formed in ptrdiff_t so that
  // row * rowbytes cannot overflow.
  char* const rowStart =
      reinterpret_cast<char*>(world.data) + static_cast<std::ptrdiff_t>(row) * world.rowbytes;
  return reinterpret_cast<Pixel*>(rowStart);
}

// What the rows of one streak need: opacity, end fades, distance function and clamped box.
struct StreakRows {
  float a;   // opacity after the thin-streak rule
  float k;   // fade rate, 1 / ry
  float hy;  // head and tail y in buffer pixels
  float ty;
  float gx;  // d = gx * px + (gy * py + g0)
  float gy;
  float g0;
  int32_t firstX;
  int32_t lastX;
  int32_t firstY;
  int32_t lastY;
};

// Steps 1 to 7 of the drawing, exactly as the plain drawing takes them: false when the streak
// draws nothing (after the host's square root, where the plain drawing calls it).
bool SetUpStreak(const PF_InData* in_data, const RenderScale& scale, float halfWidth, float headX,
                 float headY, float tailX, float tailY, float alpha, const PF_EffectWorld& world,
                 StreakRows* rows) {
  // Nothing to draw into, or inputs that no frame produces: return before any host call.
  if (world.width <= 0 || world.height <= 0) {
    return false;
  }
  if (!AllFinite(scale, halfWidth, headX, headY, tailX, tailY)) {
    return false;
  }
  const float sx = scale.scaleXF;
  const float sy = scale.scaleYF;
  const float invSx = scale.invScaleXF;
  const float invSy = scale.invScaleYF;

  // 1. Opacity and thin streaks: below one world unit the width becomes 1 and the opacity
  //    shrinks in proportion. Afterwards w >= 1.
  float a = alpha;
  float w = halfWidth;
  if (w < 1.0f) {
    a = a * w;
    w = 1.0f;
  }

  // 2. Half-width in buffer pixels and the fade rate of the ends.
  const float rx = w * sx;
  const float ry = w * sy;
  const float k = 1.0f / ry;

  // 3. Length. The sum is rounded to float, widened exactly to double for the host, and the
  //    host's double result is rounded back to float.
  const float dx = headX - tailX;
  const float dy = headY - tailY;
  const float dy2 = dy * dy;
  const float dx2 = dx * dx;
  const float lengthSquared = dy2 + dx2;
  const double root = in_data->utils->ansi.sqrt(static_cast<double>(lengthSquared));
  const float len = static_cast<float>(root);
  if (len == 0.0f) {
    return false;
  }

  // End points in buffer pixels, needed here for the range guard and below for the box.
  const float hx = headX * sx;
  const float txb = tailX * sx;
  const float hy = headY * sy;
  const float ty = tailY * sy;
  if (!WithinBufferRange(hx) || !WithinBufferRange(txb) || !WithinBufferRange(hy) ||
      !WithinBufferRange(ty) || !WithinBufferRange(rx) || !WithinBufferRange(ry)) {
    return false;
  }

  // 4. Margins. |rx|, |ry| <= 2^30, so the truncations and the + 1 fit int32; int64 keeps the
  //    box arithmetic below trivially in range.
  const int64_t mx = static_cast<int64_t>(rx) + 1;
  const int64_t my = static_cast<int64_t>(ry) + 1;

  // 5. Distance from the line through head and tail, in half-widths, for buffer pixels. Each
  //    product is rounded on its own before the sum. n >= len > 0 since w >= 1.
  const float n = len * w;
  const float ny = dy / n;
  const float nx = dx / n;
  const float negNy = -ny;
  const float gx = negNy * invSx;
  const float gy = nx * invSy;
  const float g0Head = negNy * headX;
  const float g0Tail = nx * headY;
  const float g0Sum = g0Head + g0Tail;
  const float g0 = -g0Sum;

  // 6. Bounding box. The truncated end points are within +-2^30 and the margins within
  //    [-2^30 + 1, 2^30 + 1], so every bound lies within int64 with room to spare. The end
  //    points are finite (the range guard above fails NaN), so plain comparisons give what
  //    fmin and fmax give, up to the sign of a zero, which truncation does not see.
  const int64_t left = static_cast<int64_t>(hx < txb ? hx : txb) - mx;
  const int64_t right = static_cast<int64_t>(hx < txb ? txb : hx) + mx;
  const int64_t top = static_cast<int64_t>(hy < ty ? hy : ty) - my;
  const int64_t bottom = static_cast<int64_t>(hy < ty ? ty : hy) + my;

  // 7. A box wholly outside the image draws nothing; one that overlaps it is clamped into it.
  const int32_t lastColumn = world.width - 1;
  const int32_t lastRow = world.height - 1;
  if (right < 0 || left > lastColumn || bottom < 0 || top > lastRow) {
    return false;
  }
  rows->a = a;
  rows->k = k;
  rows->hy = hy;
  rows->ty = ty;
  rows->gx = gx;
  rows->gy = gy;
  rows->g0 = g0;
  rows->firstX = ClampInto(left, lastColumn);
  rows->lastX = ClampInto(right, lastColumn);
  rows->firstY = ClampInto(top, lastRow);
  rows->lastY = ClampInto(bottom, lastRow);
  return rows->firstY <= rows->lastY && rows->firstX <= rows->lastX;
}

// The row base b = yf * gy + g0, as the rows compute it.
float RowBase(const StreakRows& s, int32_t row) {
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
// When (t + B) / |gx| < 2^29 (kDirect), every end is below 2^29 in magnitude and off by less than
// 2^-22 columns, which kSlack covers: a passing column x satisfies low - kSlack < x <
// high + kSlack, so x >= floor(low - kSlack) + 1 and x <= trunc(high + kSlack) whenever that is
// not negative. With w = low - kSlack, floor(w) + 1 = trunc(w + 1) for w >= -1, and for w < -1
// trunc(w + 1) <= 0 <= firstX, so lo = max(trunc(w + 1), firstX) holds every passing column;
// likewise hi = min(trunc(high + kSlack), lastX) (for a negative end there is none to hold).
// Otherwise (kClamped) each end is first clamped to 4 columns beyond the box: an end within them
// is below 2^25 and off by less than 2^-26, and an end beyond them stays beyond the box after its
// error, so the same conversions hold.
//
// Rows are scanned whole (kWhole, the plain way) when the bound does not apply: gx is 0 or not
// finite, B is not finite, or the image is 2^24 columns wide or more (columns beyond 2^24 round
// to float).
class ColumnSpan {
 public:
  enum class Mode { kDirect, kClamped, kWhole };

  explicit ColumnSpan(const StreakRows& s) : firstX_(s.firstX), lastX_(s.lastX) {
    const double bFirst = std::fabs(static_cast<double>(RowBase(s, s.firstY)));
    const double bLast = std::fabs(static_cast<double>(RowBase(s, s.lastY)));
    const double bMax = bFirst > bLast ? bFirst : bLast;
    if (s.gx == 0.0f || !std::isfinite(s.gx) || !std::isfinite(bMax) ||
        s.lastX >= kFirstInexactColumn) {
      mode_ = Mode::kWhole;
      return;
    }
    const double t = 1.0 + (bMax + 2.0) * 0x1p-22;
    inverseGx_ = 1.0 / static_cast<double>(s.gx);
    // The end that is the lower one: (-t - b) / gx for gx > 0, (t - b) / gx for gx < 0.
    lowTerm_ = inverseGx_ > 0.0 ? -t : t;
    highTerm_ = -lowTerm_;
    lowest_ = static_cast<double>(firstX_) - 4.0;
    highest_ = static_cast<double>(lastX_) + 4.0;
    mode_ = (t + bMax) * std::fabs(inverseGx_) < 0x1p29 ? Mode::kDirect : Mode::kClamped;
  }

  Mode Kind() const { return mode_; }
  // What the lanes of several rows need (kDirect mode).
  double LowTerm() const { return lowTerm_; }
  double HighTerm() const { return highTerm_; }
  double InverseGx() const { return inverseGx_; }
  static constexpr double Slack() { return kSlack; }
  // The width of the band d * d < 1 across a row, in columns.
  double Reach() const { return std::fabs(highTerm_ - lowTerm_) * std::fabs(inverseGx_); }

  // The run of a row in kDirect mode.
  void Direct(float b, int32_t* lo, int32_t* hi) const {
    const double bd = static_cast<double>(b);
    Convert((lowTerm_ - bd) * inverseGx_, (highTerm_ - bd) * inverseGx_, lo, hi);
  }

  // The run of a row in any mode.
  void Any(float b, int32_t* lo, int32_t* hi) const {
    if (mode_ == Mode::kWhole) {
      *lo = firstX_;
      *hi = lastX_;
      return;
    }
    const double bd = static_cast<double>(b);
    double low = (lowTerm_ - bd) * inverseGx_;
    double high = (highTerm_ - bd) * inverseGx_;
    if (mode_ == Mode::kClamped) {
      low = low < lowest_ ? lowest_ : (low > highest_ ? highest_ : low);
      high = high < lowest_ ? lowest_ : (high > highest_ ? highest_ : high);
    }
    Convert(low, high, lo, hi);
  }

 private:
  static constexpr int32_t kFirstInexactColumn = 16777216;  // 2^24
  static constexpr double kSlack = 0x1p-16;                 // columns, against 2^-22 of error

  void Convert(double low, double high, int32_t* lo, int32_t* hi) const {
    const int32_t first = static_cast<int32_t>((low - kSlack) + 1.0);
    const int32_t last = static_cast<int32_t>(high + kSlack);
    *lo = first > firstX_ ? first : firstX_;
    *hi = last < lastX_ ? last : lastX_;
  }

  int32_t firstX_;
  int32_t lastX_;
  Mode mode_ = Mode::kWhole;
  double inverseGx_ = 0.0;
  double lowTerm_ = 0.0;
  double highTerm_ = 0.0;
  double lowest_ = 0.0;
  double highest_ = 0.0;
};

// Compositing through the caller's function: the colour copy's alpha carries the coverage.
template <typename Traits>
struct CallBlend {
  static constexpr bool kLanes = false;
  static constexpr bool kRows = false;
  typename Traits::Pixel colour;
  BlendFunc<typename Traits::Pixel> blend;
  void operator()(typename Traits::Channel c, typename Traits::Pixel* p) {
    colour.alpha = c;
    blend(&colour, p, p);
  }
};

#if VEXTREL_STREAK_SSE2
constexpr bool kCompositeInLanes = true;
#define VEXTREL_COMPOSITE_LANES(depth, lanes)                                          \
  using Contiguous = Contiguous##depth;                                                \
  template <typename Group>                                                            \
  void Lanes(__m128i coverage, __m128i pass, int passBits, const Group& group) const { \
    lanes(colour, coverage, pass, passBits, group);                                    \
  }
#else
constexpr bool kCompositeInLanes = false;
#define VEXTREL_COMPOSITE_LANES(depth, lanes)
#endif

#if VEXTREL_STREAK_AVX2
constexpr bool kCompositeRows = true;
#define VEXTREL_COMPOSITE_ROWS(Pixel, Constants, make, rows)                                      \
  VEXTREL_AVX2_INLINE Constants RowsConstants() const {                                           \
    return make(colour);                                                                          \
  }                                                                                               \
  VEXTREL_AVX2_INLINE void Rows(const Constants& k, __m256i coverage, __m256i pass, int passBits, \
                                Pixel* p0, Pixel* p1) const {                                     \
    rows(colour, k, coverage, pass, passBits, p0, p1);                                            \
  }
#else
constexpr bool kCompositeRows = false;
#define VEXTREL_COMPOSITE_ROWS(Pixel, Constants, make, rows)
#endif

// The four known compositing functions, inlined, pixel by pixel, (with SSE2) four pixels at a
// time and (with AVX2) two rows of four pixels at a time.
struct InlineOver8 {
  static constexpr bool kLanes = kCompositeInLanes;
  static constexpr bool kRows = kCompositeRows;
  StreakColour8 colour;
  void operator()(uint8_t c, PF_Pixel* p) const { CompositeOver8(colour, c, p); }
  VEXTREL_COMPOSITE_LANES(8, CompositeOver8Lanes)
  VEXTREL_COMPOSITE_ROWS(PF_Pixel, Rows8, MakeRows8, CompositeOver8Rows)
};
struct InlineUnder8 {
  static constexpr bool kLanes = kCompositeInLanes;
  static constexpr bool kRows = kCompositeRows;
  StreakColour8 colour;
  void operator()(uint8_t c, PF_Pixel* p) const { CompositeUnder8(colour, c, p); }
  VEXTREL_COMPOSITE_LANES(8, CompositeUnder8Lanes)
  VEXTREL_COMPOSITE_ROWS(PF_Pixel, Rows8, MakeRows8, CompositeUnder8Rows)
};
struct InlineOver16 {
  static constexpr bool kRows = kCompositeRows;
  static constexpr bool kLanes = kCompositeInLanes;
  StreakColour16 colour;
  void operator()(uint16_t c, PF_Pixel16* p) const { CompositeOver16(colour, c, p); }
  VEXTREL_COMPOSITE_LANES(16, CompositeOver16Lanes)
  VEXTREL_COMPOSITE_ROWS(PF_Pixel16, Rows16, MakeRows16, CompositeOver16Rows)
};
struct InlineUnder16 {
  static constexpr bool kRows = kCompositeRows;
  static constexpr bool kLanes = kCompositeInLanes;
  StreakColour16 colour;
  void operator()(uint16_t c, PF_Pixel16* p) const { CompositeUnder16(colour, c, p); }
  VEXTREL_COMPOSITE_LANES(16, CompositeUnder16Lanes)
  VEXTREL_COMPOSITE_ROWS(PF_Pixel16, Rows16, MakeRows16, CompositeUnder16Rows)
};
#undef VEXTREL_COMPOSITE_LANES
#undef VEXTREL_COMPOSITE_ROWS

// What the drawing of one row needs from the rows ahead of it: its base and its run of columns.
template <typename Pixel>
struct Run {
  Pixel* pixels;  // the row's first pixel
  float b;        // row base
  int32_t lo;     // columns lo..hi
  int32_t hi;
};

// Asks for the cache lines of a run before its row is drawn: the output image was just copied
// and is mostly out of the nearer caches, so a row whose pixels are fetched only when it is drawn
// waits for memory. A prefetch never faults and changes no byte.
template <typename Pixel>
void PrefetchRun(const Run<Pixel>& run) {
  if (run.lo > run.hi) {
    return;  // an empty run's ends may lie far outside the row
  }
  constexpr std::uintptr_t kLine = 64;
  const auto first = reinterpret_cast<std::uintptr_t>(run.pixels + run.lo) & ~(kLine - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(run.pixels + run.hi + 1);
  for (std::uintptr_t line = first; line < end; line += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
  }
}

// Whether every coverage value of the streak lies within (-2^31, 2^31), so that the plain
// conversions to int64 and to int32 are defined and their low bits equal TruncToInt64's. It does
// when k >= 0 (then both fades are at most 1 and so is the row factor f, so |ra| = |f a| <= |a|;
// the share 1 - |d| of a pixel that passes lies in (0, 1]) and |a| < 2^31.
bool CoverageBounded(const StreakRows& s) {
  constexpr float kTwoTo31 = 2147483648.0f;
  return s.k >= 0.0f && std::fabs(s.a) < kTwoTo31;
}

// Step 8.4 over the columns lo..hi of a run. kBounded: the coverage is bounded (CoverageBounded),
// so the plain conversion stands in for TruncToInt64.
template <typename Traits, bool kBounded, typename Composite>
void DrawColumns(const Run<typename Traits::Pixel>& run, int32_t lo, int32_t hi, float gx, float ra,
                 Composite& composite) {
  using Channel = typename Traits::Channel;
  for (int32_t column = lo; column <= hi; ++column) {
    const float xf = static_cast<float>(column);
    const float xTerm = xf * gx;
    const float d = xTerm + run.b;
    const float d2 = d * d;
    // "d * d >= 1 leaves the pixel alone", written so that a NaN distance is left alone too.
    if (!(d2 < 1.0f)) {
      continue;
    }
    const float ad = std::fabs(d);
    const float share = 1.0f - ad;
    const float coverage = share * ra;
    // The coverage is the low 8 or 16 bits of the 64-bit truncation: values outside the
    // channel's range (a negative opacity, say) wrap rather than saturate.
    const int64_t whole = kBounded ? static_cast<int64_t>(coverage) : TruncToInt64(coverage);
    composite(static_cast<Channel>(static_cast<uint64_t>(whole)), run.pixels + column);
  }
}

#if VEXTREL_STREAK_SSE2
// Step 8.4 four columns at a time: the same single-precision operations on four lanes (SSE
// arithmetic rounds each lane as the scalar instructions do), the pixels composited together.
// Columns are below 2^24, so their conversion to float is exact, and the coverage is bounded
// below 2^31, so the lanes' truncation to int32 keeps the low bits of the 64-bit one. A group
// never reaches past the box's last column (lastX): the columns that remain at the right edge
// are drawn one by one. The run is drawn from column `from` on (its start, or where eight-column
// groups left off).
template <typename Traits, typename Composite>
void DrawRunInLanes(const Run<typename Traits::Pixel>& run, int32_t from, int32_t lastX, float gx,
                    float ra, Composite& composite) {
  const __m128 gxLanes = _mm_set1_ps(gx);
  const __m128 bLanes = _mm_set1_ps(run.b);
  const __m128 raLanes = _mm_set1_ps(ra);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128i afterRun = _mm_set1_epi32(run.hi + 1);
  int32_t column = from;
  for (; column <= run.hi && column <= lastX - 3; column += 4) {
    const __m128i columns = _mm_add_epi32(_mm_set1_epi32(column), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 xf = _mm_cvtepi32_ps(columns);
    const __m128 d = _mm_add_ps(_mm_mul_ps(xf, gxLanes), bLanes);
    const __m128 inRun = _mm_castsi128_ps(_mm_cmplt_epi32(columns, afterRun));
    const __m128 pass = _mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(d, d), one), inRun);
    const int passBits = _mm_movemask_ps(pass);
    if (passBits == 0) {
      continue;
    }
    const __m128 share = _mm_sub_ps(one, _mm_and_ps(d, magnitude));
    const __m128i coverage = _mm_cvttps_epi32(_mm_mul_ps(share, raLanes));
    composite.Lanes(coverage, _mm_castps_si128(pass), passBits,
                    typename Composite::Contiguous{run.pixels + column});
  }
  DrawColumns<Traits, true>(run, column, run.hi, gx, ra, composite);
}
#endif

#if VEXTREL_STREAK_SSE2
inline __m128 SelectFloatLanes(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
inline __m128i MaxLanes(__m128i a, __m128i b) {
  return SelectLanes(_mm_cmpgt_epi32(a, b), a, b);
}
inline __m128i MinLanes(__m128i a, __m128i b) {
  return SelectLanes(_mm_cmplt_epi32(a, b), a, b);
}

// Step 8 for streaks whose band is a few columns wide: the fades, the row base and the run
// (ColumnSpan::Direct) of four rows at a time, each row in its lane by the same single- and
// double-precision operations as for one row; then each row's run drawn through a window of
// kGroups groups of four neighbouring columns (DrawWindow). The window lies inside the box and
// holds the whole run, so the columns of the window that pass d * d < 1 are exactly those of the
// plain drawing, and the others are written back unchanged. A row whose run is wider than the
// window (which Reach rules out, but the code does not rely on it) is drawn column by column.
// Rows are below 2^31 - 8, so their lanes (four here, eight in DrawRowPairs) do not wrap.
constexpr int32_t kAheadRows = 16;

// The first kAheadRows rows of a streak at their runs, which no row before them prefetches.
template <typename Pixel>
void PrefetchFirstRows(const StreakRows& s, const ColumnSpan& span, const PF_EffectWorld& world) {
  for (int32_t row = s.firstY; row <= s.lastY && row - s.firstY < kAheadRows; ++row) {
    int32_t lo = 0;
    int32_t hi = 0;
    span.Direct(RowBase(s, row), &lo, &hi);
    __builtin_prefetch(RowAt<Pixel>(world, row) + (lo < s.lastX ? lo : s.lastX), 1);
  }
}

// Lane kLane of four floats, in every lane.
template <int kLane>
VEXTREL_PIXEL_INLINE __m128 Broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(kLane, kLane, kLane, kLane));
}

// The window of one row: the kGroups * 4 columns from `window` on, whose column numbers as floats
// are xf (lanes of the first group). Each lane computes d, the test and the coverage exactly as
// DrawColumns does for its column.
template <int kGroups, typename Pixel, typename Composite>
VEXTREL_PIXEL_INLINE void DrawWindow(Pixel* window, __m128 xf, __m128 gx, __m128 b, __m128 ra,
                                     Composite& composite) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (int group = 0; group < kGroups; ++group) {
    const __m128 d = _mm_add_ps(_mm_mul_ps(xf, gx), b);
    const __m128 pass = _mm_cmplt_ps(_mm_mul_ps(d, d), one);
    const int passBits = _mm_movemask_ps(pass);
    if (passBits != 0) {
      const __m128 share = _mm_sub_ps(one, _mm_and_ps(d, magnitude));
      const __m128i coverage = _mm_cvttps_epi32(_mm_mul_ps(share, ra));
      composite.Lanes(coverage, _mm_castps_si128(pass), passBits,
                      typename Composite::Contiguous{window + 4 * group});
    }
    xf = _mm_add_ps(xf, _mm_set1_ps(4.0f));
  }
}

template <typename Traits, int kGroups, typename Composite>
void DrawRowWindows(const StreakRows& s, const ColumnSpan& span, const PF_EffectWorld& world,
                    Composite& composite) {
  using Pixel = typename Traits::Pixel;
  constexpr int32_t kWindow = 4 * kGroups;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 hy = _mm_set1_ps(s.hy);
  const __m128 ty = _mm_set1_ps(s.ty);
  const __m128 k = _mm_set1_ps(s.k);
  const __m128 a = _mm_set1_ps(s.a);
  const __m128 gx = _mm_set1_ps(s.gx);
  const __m128 gy = _mm_set1_ps(s.gy);
  const __m128 g0 = _mm_set1_ps(s.g0);
  const __m128 columnSteps = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  const __m128d lowTerm = _mm_set1_pd(span.LowTerm());
  const __m128d highTerm = _mm_set1_pd(span.HighTerm());
  const __m128d inverseGx = _mm_set1_pd(span.InverseGx());
  const __m128d slack = _mm_set1_pd(ColumnSpan::Slack());
  const __m128d oneD = _mm_set1_pd(1.0);
  const __m128i firstX = _mm_set1_epi32(s.firstX);
  const __m128i lastX = _mm_set1_epi32(s.lastX);
  const __m128i lastY = _mm_set1_epi32(s.lastY);
  const __m128i widest = _mm_set1_epi32(kWindow - 1);
  // The rightmost window's first column; the box is at least kWindow columns wide.
  const __m128i lastWindow = _mm_set1_epi32(s.lastX - (kWindow - 1));
  const std::ptrdiff_t rowBytes = world.rowbytes;
  const auto aheadBytes = static_cast<std::uintptr_t>(kAheadRows * rowBytes);
  PrefetchFirstRows<Pixel>(s, span, world);
  for (int32_t row0 = s.firstY; row0 <= s.lastY; row0 += 4) {
    const __m128i rows = _mm_add_epi32(_mm_set1_epi32(row0), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 yf = _mm_cvtepi32_ps(rows);
    // Fades (step 8.1, 8.2): a row is dropped where a fade that applies is not positive.
    const __m128 below = _mm_cmpgt_ps(yf, hy);
    const __m128 headFactor = _mm_sub_ps(one, _mm_mul_ps(_mm_sub_ps(yf, hy), k));
    __m128 f = SelectFloatLanes(below, headFactor, one);
    __m128 drop = _mm_and_ps(below, _mm_cmple_ps(headFactor, zero));
    const __m128 above = _mm_cmpgt_ps(ty, yf);
    const __m128 withTail = _mm_mul_ps(f, _mm_sub_ps(one, _mm_mul_ps(_mm_sub_ps(ty, yf), k)));
    f = SelectFloatLanes(above, withTail, f);
    drop = _mm_or_ps(drop, _mm_and_ps(above, _mm_cmple_ps(withTail, zero)));
    const __m128i dropped = _mm_or_si128(_mm_castps_si128(drop), _mm_cmpgt_epi32(rows, lastY));
    if (LaneBits(dropped) == 0xF) {
      continue;
    }
    const __m128 ra = _mm_mul_ps(f, a);
    const __m128 b = _mm_add_ps(_mm_mul_ps(yf, gy), g0);
    // Runs, in double precision two rows at a time.
    const __m128d b01 = _mm_cvtps_pd(b);
    const __m128d b23 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
    auto first = [&](__m128d bd) {
      return _mm_cvttpd_epi32(
          _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_sub_pd(lowTerm, bd), inverseGx), slack), oneD));
    };
    auto last = [&](__m128d bd) {
      return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(highTerm, bd), inverseGx), slack));
    };
    const __m128i lo = MaxLanes(_mm_unpacklo_epi64(first(b01), first(b23)), firstX);
    const __m128i hi = MinLanes(_mm_unpacklo_epi64(last(b01), last(b23)), lastX);
    const int drawn = ~LaneBits(_mm_or_si128(dropped, _mm_cmpgt_epi32(lo, hi))) & 0xF;
    if (drawn == 0) {
      continue;
    }
    const int wide = LaneBits(_mm_cmpgt_epi32(_mm_sub_epi32(hi, lo), widest));
    // Each window starts at its run, or as far right as the box allows; columns are below
    // 2^24, so their conversion to float is exact.
    const __m128i windows = MinLanes(lo, lastWindow);
    const __m128 windowXf = _mm_cvtepi32_ps(windows);
    alignas(16) int32_t starts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(starts), windows);
    char* const firstRow = reinterpret_cast<char*>(RowAt<Pixel>(world, row0));
    auto drawLane = [&](auto laneTag) {
      constexpr int kLane = decltype(laneTag)::value;
      if (((drawn >> kLane) & 1) == 0) {
        return;
      }
      auto* const pixels = reinterpret_cast<Pixel*>(firstRow + kLane * rowBytes);
      Pixel* const window = pixels + starts[kLane];
      // The row kAheadRows further down, at this window: the output image was just copied and
      // is mostly out of the nearer caches. A prefetch never faults, even past the image.
      __builtin_prefetch(
          reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(window) + aheadBytes), 1);
      if (((wide >> kLane) & 1) == 0) {
        DrawWindow<kGroups>(window, _mm_add_ps(Broadcast<kLane>(windowXf), columnSteps), gx,
                            Broadcast<kLane>(b), Broadcast<kLane>(ra), composite);
      } else {
        alignas(16) int32_t los[4];
        alignas(16) int32_t his[4];
        alignas(16) float bases[4];
        alignas(16) float opacities[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
        _mm_store_ps(bases, b);
        _mm_store_ps(opacities, ra);
        const Run<Pixel> run{pixels, bases[kLane], los[kLane], his[kLane]};
        DrawColumns<Traits, true>(run, run.lo, run.hi, s.gx, opacities[kLane], composite);
      }
    };
    drawLane(std::integral_constant<int, 0>{});
    drawLane(std::integral_constant<int, 1>{});
    drawLane(std::integral_constant<int, 2>{});
    drawLane(std::integral_constant<int, 3>{});
  }
}
#endif

#if VEXTREL_STREAK_AVX2
// DrawRowWindows with one group, eight rows at a time in the 256-bit lanes of AVX2 (the caller
// checks that the processor has it): the same fades, row bases, runs and windows, lane by lane
// with the same single- and double-precision operations (the comparisons are the ordered ones
// of SSE's cmpgt, cmple and cmplt); then the windows of two rows at a time, row 2p in the low
// half of every vector and row 2p + 1 in the high half. A pair in which a row is not drawn, or
// has a run wider than its window, is drawn row by row as DrawRowWindows draws it.
VEXTREL_AVX2_INLINE __m256 SelectFloatLanes8(__m256 mask, __m256 yes, __m256 no) {
  return _mm256_blendv_ps(no, yes, mask);
}

// The run ends of four rows in double precision, as ColumnSpan::Direct computes them.
VEXTREL_AVX2_INLINE __m128i RunStarts(__m128 b, __m256d lowTerm, __m256d inverseGx, __m256d slack) {
  const __m256d bd = _mm256_cvtps_pd(b);
  const __m256d low = _mm256_mul_pd(_mm256_sub_pd(lowTerm, bd), inverseGx);
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_sub_pd(low, slack), _mm256_set1_pd(1.0)));
}
VEXTREL_AVX2_INLINE __m128i RunEnds(__m128 b, __m256d highTerm, __m256d inverseGx, __m256d slack) {
  const __m256d bd = _mm256_cvtps_pd(b);
  const __m256d high = _mm256_mul_pd(_mm256_sub_pd(highTerm, bd), inverseGx);
  return _mm256_cvttpd_epi32(_mm256_add_pd(high, slack));
}

template <typename Traits, typename Composite>
VEXTREL_AVX2 void DrawRowPairs(const StreakRows& s, const ColumnSpan& span,
                               const PF_EffectWorld& world, Composite& composite) {
  using Pixel = typename Traits::Pixel;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 hy = _mm256_set1_ps(s.hy);
  const __m256 ty = _mm256_set1_ps(s.ty);
  const __m256 k = _mm256_set1_ps(s.k);
  const __m256 a = _mm256_set1_ps(s.a);
  const __m256 gx = _mm256_set1_ps(s.gx);
  const __m256 gy = _mm256_set1_ps(s.gy);
  const __m256 g0 = _mm256_set1_ps(s.g0);
  const __m256 columnSteps = _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3);
  const __m256i pairLanes = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256d lowTerm = _mm256_set1_pd(span.LowTerm());
  const __m256d highTerm = _mm256_set1_pd(span.HighTerm());
  const __m256d inverseGx = _mm256_set1_pd(span.InverseGx());
  const __m256d slack = _mm256_set1_pd(ColumnSpan::Slack());
  const __m256i firstX = _mm256_set1_epi32(s.firstX);
  const __m256i lastX = _mm256_set1_epi32(s.lastX);
  const __m256i lastY = _mm256_set1_epi32(s.lastY);
  const __m256i widest = _mm256_set1_epi32(3);
  const __m256i lastWindow = _mm256_set1_epi32(s.lastX - 3);
  const auto rowsConstants = composite.RowsConstants();
  const std::ptrdiff_t rowBytes = world.rowbytes;
  const auto aheadBytes = static_cast<std::uintptr_t>(kAheadRows * rowBytes);
  PrefetchFirstRows<Pixel>(s, span, world);
  for (int32_t row0 = s.firstY; row0 <= s.lastY; row0 += 8) {
    const __m256i rows =
        _mm256_add_epi32(_mm256_set1_epi32(row0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 yf = _mm256_cvtepi32_ps(rows);
    // Fades (step 8.1, 8.2): a row is dropped where a fade that applies is not positive.
    const __m256 below = _mm256_cmp_ps(yf, hy, _CMP_GT_OS);
    const __m256 headFactor = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_sub_ps(yf, hy), k));
    __m256 f = SelectFloatLanes8(below, headFactor, one);
    __m256 drop = _mm256_and_ps(below, _mm256_cmp_ps(headFactor, zero, _CMP_LE_OS));
    const __m256 above = _mm256_cmp_ps(ty, yf, _CMP_GT_OS);
    const __m256 withTail =
        _mm256_mul_ps(f, _mm256_sub_ps(one, _mm256_mul_ps(_mm256_sub_ps(ty, yf), k)));
    f = SelectFloatLanes8(above, withTail, f);
    drop = _mm256_or_ps(drop, _mm256_and_ps(above, _mm256_cmp_ps(withTail, zero, _CMP_LE_OS)));
    const __m256i dropped =
        _mm256_or_si256(_mm256_castps_si256(drop), _mm256_cmpgt_epi32(rows, lastY));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(dropped)) == 0xFF) {
      continue;
    }
    const __m256 ra = _mm256_mul_ps(f, a);
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(yf, gy), g0);
    const __m128 bLow = _mm256_castps256_ps128(b);
    const __m128 bHigh = _mm256_extractf128_ps(b, 1);
    const __m256i lo =
        _mm256_max_epi32(_mm256_setr_m128i(RunStarts(bLow, lowTerm, inverseGx, slack),
                                           RunStarts(bHigh, lowTerm, inverseGx, slack)),
                         firstX);
    const __m256i hi =
        _mm256_min_epi32(_mm256_setr_m128i(RunEnds(bLow, highTerm, inverseGx, slack),
                                           RunEnds(bHigh, highTerm, inverseGx, slack)),
                         lastX);
    const int drawn = ~_mm256_movemask_ps(_mm256_castsi256_ps(
                          _mm256_or_si256(dropped, _mm256_cmpgt_epi32(lo, hi)))) &
                      0xFF;
    if (drawn == 0) {
      continue;
    }
    const int wide = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_sub_epi32(hi, lo), widest)));
    const __m256i windows = _mm256_min_epi32(lo, lastWindow);
    const __m256 windowXf = _mm256_cvtepi32_ps(windows);
    alignas(32) int32_t starts[8];
    alignas(32) int32_t los[8];
    alignas(32) int32_t his[8];
    alignas(32) float bases[8];
    alignas(32) float opacities[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(starts), windows);
    _mm256_store_si256(reinterpret_cast<__m256i*>(los), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(his), hi);
    _mm256_store_ps(bases, b);
    _mm256_store_ps(opacities, ra);
    char* const firstRow = reinterpret_cast<char*>(RowAt<Pixel>(world, row0));
#pragma GCC unroll 4
    for (int pair = 0; pair < 4; ++pair) {
      const int rowsDrawn = (drawn >> (2 * pair)) & 3;
      if (rowsDrawn == 0) {
        continue;
      }
      const int lane0 = 2 * pair;
      Pixel* const window0 = reinterpret_cast<Pixel*>(firstRow + lane0 * rowBytes) + starts[lane0];
      Pixel* const window1 =
          reinterpret_cast<Pixel*>(firstRow + (lane0 + 1) * rowBytes) + starts[lane0 + 1];
      if (rowsDrawn == 3 && ((wide >> lane0) & 3) == 0) {
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(window0) + aheadBytes),
            1);
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(window1) + aheadBytes),
            1);
        const __m256i select = _mm256_add_epi32(pairLanes, _mm256_set1_epi32(lane0));
        const __m256 xf = _mm256_add_ps(_mm256_permutevar8x32_ps(windowXf, select), columnSteps);
        const __m256 d = _mm256_add_ps(_mm256_mul_ps(xf, gx), _mm256_permutevar8x32_ps(b, select));
        const __m256 pass = _mm256_cmp_ps(_mm256_mul_ps(d, d), one, _CMP_LT_OS);
        const int passBits = _mm256_movemask_ps(pass);
        if (passBits != 0) {
          const __m256 share = _mm256_sub_ps(one, _mm256_and_ps(d, magnitude));
          const __m256i coverage =
              _mm256_cvttps_epi32(_mm256_mul_ps(share, _mm256_permutevar8x32_ps(ra, select)));
          composite.Rows(rowsConstants, coverage, _mm256_castps_si256(pass), passBits, window0,
                         window1);
        }
        continue;
      }
      for (int lane = lane0; lane < lane0 + 2; ++lane) {
        if (((drawn >> lane) & 1) == 0) {
          continue;
        }
        Pixel* const pixels = reinterpret_cast<Pixel*>(firstRow + lane * rowBytes);
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(pixels + starts[lane]) +
                                          aheadBytes),
            1);
        if (((wide >> lane) & 1) == 0) {
          const __m128 xf =
              _mm_add_ps(_mm_set1_ps(static_cast<float>(starts[lane])), _mm_setr_ps(0, 1, 2, 3));
          DrawWindow<1>(pixels + starts[lane], xf, _mm_set1_ps(s.gx), _mm_set1_ps(bases[lane]),
                        _mm_set1_ps(opacities[lane]), composite);
        } else {
          const Run<Pixel> run{pixels, bases[lane], los[lane], his[lane]};
          DrawColumns<Traits, true>(run, run.lo, run.hi, s.gx, opacities[lane], composite);
        }
      }
    }
  }
}

// DrawRunInLanes eight columns at a time, for processors with AVX2: the same lane arithmetic,
// the eight pixels composited as two blocks of four. What remains of the run goes to
// DrawRunInLanes.
template <typename Traits, typename Composite>
VEXTREL_AVX2 void DrawRunInEights(const Run<typename Traits::Pixel>& run, int32_t lastX, float gx,
                                  float ra, Composite& composite) {
  const auto rowsConstants = composite.RowsConstants();
  const __m256 gxLanes = _mm256_set1_ps(gx);
  const __m256 bLanes = _mm256_set1_ps(run.b);
  const __m256 raLanes = _mm256_set1_ps(ra);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256i afterRun = _mm256_set1_epi32(run.hi + 1);
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t column = run.lo;
  for (; column <= run.hi && column <= lastX - 7; column += 8) {
    const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(column), steps);
    const __m256 xf = _mm256_cvtepi32_ps(columns);
    const __m256 d = _mm256_add_ps(_mm256_mul_ps(xf, gxLanes), bLanes);
    const __m256 inRun = _mm256_castsi256_ps(_mm256_cmpgt_epi32(afterRun, columns));
    const __m256 pass = _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(d, d), one, _CMP_LT_OS), inRun);
    const int passBits = _mm256_movemask_ps(pass);
    if (passBits == 0) {
      continue;
    }
    const __m256 share = _mm256_sub_ps(one, _mm256_and_ps(d, magnitude));
    const __m256i coverage = _mm256_cvttps_epi32(_mm256_mul_ps(share, raLanes));
    composite.Rows(rowsConstants, coverage, _mm256_castps_si256(pass), passBits,
                   run.pixels + column, run.pixels + column + 4);
  }
  DrawRunInLanes<Traits>(run, column, lastX, gx, ra, composite);
}
#endif

bool g_avx2Allowed = true;

#if VEXTREL_STREAK_AVX2
// Whether the drawing uses AVX2: the processor has it (and the system saves its registers), and
// it has not been turned off.
bool RowsInAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported && g_avx2Allowed;
}
#endif

// Step 8: rows top to bottom. Row and column numbers are rounded to float (exact below 2^24).
// The runs of the next kAhead rows are found and prefetched ahead of the row being drawn.
// kFast: the span is in kDirect mode and the coverage is bounded (the streaks of every frame);
// otherwise the span's mode is looked up per row and the coverage converted with its guard.
template <typename Traits, bool kFast, typename Composite>
void DrawRows(const StreakRows& s, const ColumnSpan& span, const PF_EffectWorld& world,
              Composite& composite) {
  using Pixel = typename Traits::Pixel;
  constexpr int32_t kAhead = 16;  // a power of 2
  Run<Pixel> ahead[kAhead];
  auto schedule = [&](int32_t row) {
    Run<Pixel>& run = ahead[row & (kAhead - 1)];
    run.pixels = RowAt<Pixel>(world, row);
    run.b = RowBase(s, row);
    if constexpr (kFast) {
      span.Direct(run.b, &run.lo, &run.hi);
    } else {
      span.Any(run.b, &run.lo, &run.hi);
    }
    PrefetchRun(run);
  };
  for (int32_t row = s.firstY; row <= s.lastY && row - s.firstY < kAhead; ++row) {
    schedule(row);
  }
#if VEXTREL_STREAK_AVX2
  const bool inEights = RowsInAvx2();
#endif
  for (int32_t row = s.firstY; row <= s.lastY; ++row) {
    const Run<Pixel> run = ahead[row & (kAhead - 1)];
    if (row < s.lastY - (kAhead - 1)) {
      schedule(row + kAhead);
    }
    const float yf = static_cast<float>(row);
    float f = 1.0f;
    if (yf > s.hy) {  // below the head
      const float below = yf - s.hy;
      const float fade = below * s.k;
      f = 1.0f - fade;
      if (f <= 0.0f) {
        continue;
      }
    }
    if (s.ty > yf) {  // above the tail
      const float above = s.ty - yf;
      const float fade = above * s.k;
      const float tailFactor = 1.0f - fade;
      f = f * tailFactor;
      if (f <= 0.0f) {
        continue;
      }
    }
    const float ra = f * s.a;
    if constexpr (kFast && Composite::kLanes) {
#if VEXTREL_STREAK_AVX2
      if constexpr (Composite::kRows) {
        if (inEights) {
          DrawRunInEights<Traits>(run, s.lastX, s.gx, ra, composite);
          continue;
        }
      }
#endif
      DrawRunInLanes<Traits>(run, run.lo, s.lastX, s.gx, ra, composite);
    } else {
      DrawColumns<Traits, kFast>(run, run.lo, run.hi, s.gx, ra, composite);
    }
  }
}

// Bands at most this many columns wide are drawn through windows of one group of four columns,
// or of two; wider ones four columns at a time along each row's run. A window must fit the box.
constexpr double kOneGroupBand = 4.0 - 0x1p-10;
constexpr double kTwoGroupBand = 8.0 - 0x1p-10;

template <typename Traits, typename Composite>
void DrawRows(const StreakRows& s, const PF_EffectWorld& world, Composite composite) {
  const ColumnSpan span(s);
  if (span.Kind() == ColumnSpan::Mode::kDirect && CoverageBounded(s)) {
#if VEXTREL_STREAK_SSE2
    if constexpr (Composite::kLanes) {
      const int32_t boxWidth = s.lastX - s.firstX + 1;
      if (s.lastY < INT32_MAX - 8) {
        if (span.Reach() <= kOneGroupBand && boxWidth >= 4) {
#if VEXTREL_STREAK_AVX2
          if constexpr (Composite::kRows) {
            if (RowsInAvx2()) {
              DrawRowPairs<Traits>(s, span, world, composite);
              return;
            }
          }
#endif
          DrawRowWindows<Traits, 1>(s, span, world, composite);
          return;
        }
        if (span.Reach() <= kTwoGroupBand && boxWidth >= 8) {
          DrawRowWindows<Traits, 2>(s, span, world, composite);
          return;
        }
      }
    }
#endif
    DrawRows<Traits, true>(s, span, world, composite);
  } else {
    DrawRows<Traits, false>(s, span, world, composite);
  }
}

void Draw8(const StreakRows& s, PF_Pixel colour, const PF_EffectWorld& world,
           BlendFunc<PF_Pixel> blend) {
  if (blend == BlendOver8) {
    DrawRows<Streak8Traits>(s, world, InlineOver8{StreakColour8(colour)});
  } else if (blend == BlendUnder8) {
    DrawRows<Streak8Traits>(s, world, InlineUnder8{StreakColour8(colour)});
  } else {
    DrawRows<Streak8Traits>(s, world, CallBlend<Streak8Traits>{colour, blend});
  }
}

void Draw16(const StreakRows& s, PF_Pixel16 colour, const PF_EffectWorld& world,
            BlendFunc<PF_Pixel16> blend) {
  if (blend == BlendOver16) {
    DrawRows<Streak16Traits>(s, world, InlineOver16{StreakColour16(colour)});
  } else if (blend == BlendUnder16) {
    DrawRows<Streak16Traits>(s, world, InlineUnder16{StreakColour16(colour)});
  } else {
    DrawRows<Streak16Traits>(s, world, CallBlend<Streak16Traits>{colour, blend});
  }
}

}  // namespace

void streak_internal::AllowAvx2(bool allowed) {
  g_avx2Allowed = allowed;
}

void DrawStreak8(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                 float headY, float tailX, float tailY, PF_Pixel colour, PF_EffectWorld* world,
                 BlendFunc<PF_Pixel> blend) {
  StreakRows rows{};
  if (SetUpStreak(in_data, *scale, halfWidth, headX, headY, tailX, tailY,
                  static_cast<float>(colour.alpha), *world, &rows)) {
    Draw8(rows, colour, *world, blend);
  }
}

void DrawStreak16(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                  float headY, float tailX, float tailY, PF_Pixel16 colour, PF_EffectWorld* world,
                  BlendFunc<PF_Pixel16> blend) {
  StreakRows rows{};
  if (SetUpStreak(in_data, *scale, halfWidth, headX, headY, tailX, tailY,
                  static_cast<float>(colour.alpha), *world, &rows)) {
    Draw16(rows, colour, *world, blend);
  }
}
