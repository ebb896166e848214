// A plain, slow rendering of one rain frame, written straight from the formulas, for comparison
// with the real render path. Nothing here is shared with render/: the compositing rules, the
// generator, the travel sum, the projection and the streak rasteriser are written out again in
// their most literal form (every pixel of the clamped box is visited, every covered pixel is
// composited through a function pointer). The only shared pieces are the host's record types
// and RenderScale, the record that the streak drawing receives.
//
// Arithmetic: the frame geometry is double precision and the streak single precision, each
// operation written as one expression in the order of the formula. The build passes
// -ffp-contract=off, so no multiply-add is fused, and x86-64 evaluates float expressions in
// float, so every step is rounded as written.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "host/host.h"
#include "render/rain_params.h"
#include "render/streak.h"

namespace reference {

// --- Compositing -------------------------------------------------------------------------------
// Unsigned 32-bit arithmetic throughout, as the rules prescribe; 16-bit values above 32768 (which
// only a fuzzer passes) wrap in the same unsigned arithmetic.

// U over L, 8 bits: La = 0 gives U; Ua = 255 gives U; Ua = 0 gives L; else
// alpha = Ua + La - Ua*La/255, channel = (255*Ua*Uc + La*(255-Ua)*Lc) / (255*Ua + La*(255-Ua)).
inline void Over8(const PF_Pixel* upper, const PF_Pixel* lower, PF_Pixel* out) {
  const uint32_t ua = upper->alpha;
  const uint32_t la = lower->alpha;
  if (la == 0 || ua == 255) {
    *out = *upper;
    return;
  }
  if (ua == 0) {
    *out = *lower;
    return;
  }
  const uint32_t wu = 255u * ua;
  const uint32_t wl = la * (255u - ua);
  const PF_Pixel u = *upper;
  const PF_Pixel l = *lower;
  out->alpha = static_cast<uint8_t>(ua + la - (ua * la) / 255u);
  out->red = static_cast<uint8_t>((wu * u.red + wl * l.red) / (wu + wl));
  out->green = static_cast<uint8_t>((wu * u.green + wl * l.green) / (wu + wl));
  out->blue = static_cast<uint8_t>((wu * u.blue + wl * l.blue) / (wu + wl));
}

// U over L, 16 bits: La = 0 gives U; Ua = 0 gives L; else alpha = Ua + La - (Ua*La >> 15),
// wl = ((32768 - Ua) * La) >> 15, channel = (Ua*Uc + wl*Lc) / (Ua + wl).
inline void Over16(const PF_Pixel16* upper, const PF_Pixel16* lower, PF_Pixel16* out) {
  const uint32_t ua = upper->alpha;
  const uint32_t la = lower->alpha;
  if (la == 0) {
    *out = *upper;
    return;
  }
  if (ua == 0) {
    *out = *lower;
    return;
  }
  const uint32_t wl = ((32768u - ua) * la) >> 15;
  const PF_Pixel16 u = *upper;
  const PF_Pixel16 l = *lower;
  out->alpha = static_cast<uint16_t>(ua + la - ((ua * la) >> 15));
  out->red = static_cast<uint16_t>((ua * u.red + wl * l.red) / (ua + wl));
  out->green = static_cast<uint16_t>((ua * u.green + wl * l.green) / (ua + wl));
  out->blue = static_cast<uint16_t>((ua * u.blue + wl * l.blue) / (ua + wl));
}

// dst over src.
inline void Under8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  Over8(dst, src, out);
}
inline void Under16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  Over16(dst, src, out);
}

template <typename Pixel>
using Blend = void (*)(const Pixel* src, const Pixel* dst, Pixel* out);

// --- Images ------------------------------------------------------------------------------------

// Row-major pixels without padding; the byte layout of harness::Image::Bytes().
template <typename Pixel>
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel> pixels;

  static Frame FromBytes(int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
    Frame frame;
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(size_t(w) * size_t(h));
    if (!bytes.empty()) {
      std::memcpy(frame.pixels.data(), bytes.data(), frame.pixels.size() * sizeof(Pixel));
    }
    return frame;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(pixels.size() * sizeof(Pixel));
    if (!bytes.empty()) {
      std::memcpy(bytes.data(), pixels.data(), bytes.size());
    }
    return bytes;
  }
  Pixel& At(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// --- Streak ------------------------------------------------------------------------------------

// float -> int64 toward zero; outside [-2^63, 2^63) the x86-64 conversion's INT64_MIN, whose low
// 8 and 16 bits are 0 (reached only through a negative or vanishing vertical scale).
inline int64_t TruncateToInt64(float v) {
  if (v >= -9223372036854775808.0f && v < 9223372036854775808.0f) {
    return static_cast<int64_t>(v);
  }
  return INT64_MIN;
}

// The clamped box of a streak, in buffer pixels, or nothing to draw.
struct Box {
  bool draws = false;
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Where a streak may draw: the box of its end points widened by the margins, nothing when the
// image is empty, an input is not finite, a buffer position or half-width exceeds 2^30, the
// length is 0 or the box lies wholly outside the image; else the box clamped into the image.
inline Box StreakBox(const RenderScale& scale, float halfWidth, float headX, float headY,
                     float tailX, float tailY, int32_t width, int32_t height) {
  Box box;
  const float values[] = {halfWidth,       headX,         headY,         tailX,
                          tailY,           scale.scaleXF, scale.scaleYF, scale.invScaleXF,
                          scale.invScaleYF};
  if (width <= 0 || height <= 0) {
    return box;
  }
  for (float v : values) {
    if (!std::isfinite(v)) {
      return box;
    }
  }
  const float w = halfWidth < 1.0f ? 1.0f : halfWidth;
  const float rx = w * scale.scaleXF;
  const float ry = w * scale.scaleYF;
  const float dx = headX - tailX;
  const float dy = headY - tailY;
  const float len = static_cast<float>(std::sqrt(static_cast<double>(dy * dy + dx * dx)));
  if (len == 0.0f) {
    return box;
  }
  const float hx = headX * scale.scaleXF;
  const float tx = tailX * scale.scaleXF;
  const float hy = headY * scale.scaleYF;
  const float ty = tailY * scale.scaleYF;
  for (float v : {hx, tx, hy, ty, rx, ry}) {
    if (!(std::fabs(v) <= 1073741824.0f)) {
      return box;
    }
  }
  const int64_t mx = static_cast<int64_t>(rx) + 1;
  const int64_t my = static_cast<int64_t>(ry) + 1;
  const int64_t left = static_cast<int64_t>(hx < tx ? hx : tx) - mx;
  const int64_t right = static_cast<int64_t>(hx < tx ? tx : hx) + mx;
  const int64_t top = static_cast<int64_t>(hy < ty ? hy : ty) - my;
  const int64_t bottom = static_cast<int64_t>(hy < ty ? ty : hy) + my;
  if (right < 0 || left > width - 1 || bottom < 0 || top > height - 1) {
    return box;
  }
  auto clamp = [](int64_t v, int32_t last) {
    return static_cast<int32_t>(v < 0 ? 0 : (v > last ? last : v));
  };
  box.left = clamp(left, width - 1);
  box.right = clamp(right, width - 1);
  box.top = clamp(top, height - 1);
  box.bottom = clamp(bottom, height - 1);
  box.draws = box.top <= box.bottom;
  return box;
}

// One streak: every pixel of the clamped box is visited; a pixel with d * d < 1 gets
// blend(colour with coverage trunc((1 - |d|) * f * a) as alpha, pixel, pixel).
template <typename Pixel, typename Channel>
void DrawStreak(const RenderScale& scale, float halfWidth, float headX, float headY, float tailX,
                float tailY, Pixel colour, Frame<Pixel>& image, Blend<Pixel> blend) {
  const Box box =
      StreakBox(scale, halfWidth, headX, headY, tailX, tailY, image.width, image.height);
  if (!box.draws) {
    return;
  }
  float a = static_cast<float>(colour.alpha);
  float w = halfWidth;
  if (w < 1.0f) {
    a = a * w;
    w = 1.0f;
  }
  const float k = 1.0f / (w * scale.scaleYF);
  const float dx = headX - tailX;
  const float dy = headY - tailY;
  const float len = static_cast<float>(std::sqrt(static_cast<double>(dy * dy + dx * dx)));
  const float n = len * w;
  const float ny = dy / n;
  const float nx = dx / n;
  const float gx = -ny * scale.invScaleXF;
  const float gy = nx * scale.invScaleYF;
  const float g0 = -((-ny * headX) + (nx * headY));
  const float hy = headY * scale.scaleYF;
  const float ty = tailY * scale.scaleYF;

  for (int32_t row = box.top; row <= box.bottom; ++row) {
    const float yf = static_cast<float>(row);
    float f = 1.0f;
    if (yf > hy) {
      f = 1.0f - (yf - hy) * k;
      if (f <= 0.0f) {
        continue;
      }
    }
    if (ty > yf) {
      f = f * (1.0f - (ty - yf) * k);
      if (f <= 0.0f) {
        continue;
      }
    }
    const float ra = f * a;
    const float b = yf * gy + g0;
    for (int32_t column = box.left; column <= box.right; ++column) {
      const float d = static_cast<float>(column) * gx + b;
      if (!(d * d < 1.0f)) {
        continue;
      }
      const float coverage = (1.0f - std::fabs(d)) * ra;
      colour.alpha = static_cast<Channel>(static_cast<uint64_t>(TruncateToInt64(coverage)));
      Pixel* pixel = &image.At(column, row);
      blend(&colour, pixel, pixel);
    }
  }
}

inline void DrawStreak8(const RenderScale& scale, float halfWidth, float headX, float headY,
                        float tailX, float tailY, PF_Pixel colour, Frame<PF_Pixel>& image,
                        Blend<PF_Pixel> blend) {
  DrawStreak<PF_Pixel, uint8_t>(scale, halfWidth, headX, headY, tailX, tailY, colour, image, blend);
}
inline void DrawStreak16(const RenderScale& scale, float halfWidth, float headX, float headY,
                         float tailX, float tailY, PF_Pixel16 colour, Frame<PF_Pixel16>& image,
                         Blend<PF_Pixel16> blend) {
  DrawStreak<PF_Pixel16, uint16_t>(scale, halfWidth, headX, headY, tailX, tailY, colour, image,
                                   blend);
}

// --- Frame -------------------------------------------------------------------------------------

// Everything one render reads, as plain values. Slider values at any time come from sliderAt
// (index 1..7, time in host units), which stands for the host's parameter values.
struct FrameInputs {
  int32_t width = 0;  // of the input layer, in buffer pixels
  int32_t height = 0;
  bool deep = false;
  std::vector<uint8_t> input;  // row-major pixel bytes
  std::function<PF_Fixed(int index, int32_t time)> sliderAt;
  int32_t currentTime = 0;
  int32_t timeStep = 1;
  int32_t localTimeStep = 1;
  uint32_t timeScale = 30;
  PF_Fixed shutterAngle = 0;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};
  int32_t recordTime = -1;
  double recordTravel = 0.0;
  // The host's progress answers `progressCode` from the first call whose current >= progressStopAt
  // (never when progressCode is 0).
  int32_t progressStopAt = 0;
  PF_Err progressCode = PF_Err_NONE;
};

struct FrameResult {
  PF_Err err = PF_Err_NONE;
  std::vector<uint8_t> output;  // row-major pixel bytes
  int32_t recordTime = -1;      // the record afterwards
  double recordTravel = 0.0;
  int32_t drops = 0;  // drops placed (drawn or not) before the render ended
};

inline RenderScale ScaleOf(const FrameInputs& in) {
  const double sx =
      (static_cast<double>(in.downsampleX.num) *
       (static_cast<double>(in.pixelAspect.den) / static_cast<double>(in.pixelAspect.num))) /
      static_cast<double>(in.downsampleX.den);
  const double sy =
      static_cast<double>(in.downsampleY.num) / static_cast<double>(in.downsampleY.den);
  RenderScale scale{};
  scale.invScaleX = 1.0 / sx;
  scale.invScaleY = 1.0 / sy;
  scale.scaleXF = static_cast<float>(sx);
  scale.scaleYF = static_cast<float>(sy);
  scale.invScaleXF = static_cast<float>(1.0 / sx);
  scale.invScaleYF = static_cast<float>(1.0 / sy);
  return scale;
}

// v - trunc(v / 50) * 50, plus 50 when negative. std::trunc equals the 32-bit truncation wherever
// that is defined, and stays defined beyond it.
inline double Wrap(double v) {
  v = v - std::trunc(v / 50.0) * 50.0;
  if (v < 0.0) {
    v = v + 50.0;
  }
  return v;
}

inline int32_t MinusWrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The fall integral at t: cached when s > 0, t is a whole multiple of s and the record holds
// t - s (then the record's sum); else the raw Speed values at the frame times 0 .. n-1 (a running
// 32-bit sum) plus f times the value at the next time after those plus s.
inline double Travel(const FrameInputs& in) {
  const int32_t t = in.currentTime;
  const int32_t s = in.localTimeStep;
  if (s > 0 && t % s == 0 && in.recordTime == MinusWrapping(t, s)) {
    return in.recordTravel;
  }
  const double j = static_cast<double>(t) / static_cast<double>(s);
  const double n = std::floor(j);
  const double f = j - n;
  double travel = 0.0;
  uint32_t time = 0;
  for (double k = 0; k < n; k = k + 1) {
    travel = travel + static_cast<double>(in.sliderAt(PARAM_SPEED, static_cast<int32_t>(time)));
    time = time + static_cast<uint32_t>(s);
  }
  if (f > 0.0) {
    const auto fractionTime = static_cast<int32_t>(time + static_cast<uint32_t>(s));
    travel = travel + static_cast<double>(in.sliderAt(PARAM_SPEED, fractionTime)) * f;
  }
  return travel;
}

template <typename Pixel, typename Channel>
FrameResult RenderFrame(const FrameInputs& in, Pixel colourBase, double full, Blend<Pixel> over,
                        Blend<Pixel> under) {
  FrameResult result;
  result.recordTime = in.recordTime;
  result.recordTravel = in.recordTravel;
  const RenderScale scale = ScaleOf(in);
  Frame<Pixel> image = Frame<Pixel>::FromBytes(in.width, in.height, in.input);  // the copy
  auto value = [&](int index) { return in.sliderAt(index, in.currentTime); };
  auto fixed = [](PF_Fixed v) { return static_cast<double>(v) / 65536.0; };

  const auto count = static_cast<int32_t>(fixed(value(PARAM_AMOUNT)) * 5.0);
  if (count <= 0) {
    result.output = image.Bytes();
    return result;
  }
  const double W = static_cast<double>(in.width) * scale.invScaleX;
  const double H = static_cast<double>(in.height) * scale.invScaleY;
  const double cx = W * 0.5;
  const double cy = H * 0.5;
  const double diag = std::sqrt(H * H + W * W);
  const double angle = fixed(value(PARAM_ANGLE)) * 0.01;
  const double var = fixed(value(PARAM_ANGLE_VARIATION)) * 0.01;
  const double size = fixed(value(PARAM_DROP_SIZE));
  const double split = fixed(value(PARAM_SOURCE_DEPTH)) * 50.0;
  Pixel colour = colourBase;
  colour.alpha = static_cast<Channel>(
      static_cast<uint64_t>(static_cast<int64_t>(fixed(value(PARAM_OPACITY)) * full)));
  const int32_t earlier = MinusWrapping(in.currentTime, in.localTimeStep);
  const double anglePrev = fixed(in.sliderAt(PARAM_ANGLE, earlier)) * 0.01;
  const double varPrev = fixed(in.sliderAt(PARAM_ANGLE_VARIATION, earlier)) * 0.01;
  if (in.timeScale == 0 || in.localTimeStep == 0 || in.currentTime < 0) {
    result.output = image.Bytes();
    return result;
  }

  const double travel = Travel(in);
  const PF_Fixed speed = value(PARAM_SPEED);
  result.recordTime = in.currentTime;
  result.recordTravel = travel + static_cast<double>(speed);

  const double timeScale = static_cast<double>(in.timeScale);
  double L = (fixed(speed) * 80.0) * (static_cast<double>(in.timeStep) / timeScale);
  const double shutter = static_cast<double>(in.shutterAngle) / 65536.0;
  if (shutter > 0.0) {
    L = L * shutter;
  }
  const double D = ((static_cast<double>(in.localTimeStep) / timeScale) * travel) * 0.001220703125;
  const double K = diag / 25.0;

  uint32_t state = 1024;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 16) & 0x7FFFu);
  };
  for (int32_t i = 1; i <= count; ++i) {
    const double o1 = next();
    const double o2 = next();
    const double o3 = next();
    const double o4 = next();
    const double o5 = next();
    next();
    next();
    result.drops = i;
    const double u = o1 / 32768.0 - 0.5;
    const double w = o2 / 32768.0 - 0.5;
    const double x0 = o3 * 0.00152587890625;
    const double y0 = o4 * 0.00152587890625;
    const double z0 = o5 * 0.00152587890625;
    double x = ((u * var) + angle) * D + x0;
    double y = y0 + D;
    double z = z0 + (w * var) * D;
    const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
    x = Wrap(x);
    y = Wrap(y);
    z = Wrap(z);
    const double tailDepth = (z - (w * varPrev) * L) + 25.0;
    if (finite && tailDepth > 0.0) {
      const double p = 25.0 / (z + 25.0);
      const double q = 25.0 / tailDepth;
      const double headX = (p * K) * (x - 25.0) + cx;
      const double headY = (p * K) * (y - 25.0) + cy;
      const double tailX = (q * K) * ((x - 25.0) - ((u * varPrev) + anglePrev) * L) + cx;
      const double tailY = (q * K) * ((y - 25.0) - L) + cy;
      const double halfWidth = p * size;
      DrawStreak<Pixel, Channel>(scale, static_cast<float>(halfWidth), static_cast<float>(headX),
                                 static_cast<float>(headY), static_cast<float>(tailX),
                                 static_cast<float>(tailY), colour, image,
                                 z < split ? over : under);
    }
    if (i % 16 == 1 && in.progressCode != PF_Err_NONE && i >= in.progressStopAt) {
      result.err = in.progressCode;
      break;
    }
  }
  result.output = image.Bytes();
  return result;
}

// The frame as the effect must render it, 8 or 16 bits by in.deep.
inline FrameResult RenderFrame(const FrameInputs& in) {
  if (in.deep) {
    return RenderFrame<PF_Pixel16, uint16_t>(in, PF_Pixel16{0, 25700, 28270, 32768}, 32768.0,
                                             Over16, Under16);
  }
  return RenderFrame<PF_Pixel, uint8_t>(in, PF_Pixel{0, 200, 220, 255}, 255.0, Over8, Under8);
}

}  // namespace reference
