// Building blocks of the frame renderer, exposed for the tests: the drop generator, wrapping a
// coordinate into the rain volume, the placement and projection of one drop, and the fall
// integral with its cache record.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "render/blend.h"
#include "render/render.h"

// Linear congruential generator of the drop field. The state is unsigned, so the multiply-add
// wraps modulo 2^32 by definition.
struct RainGenerator {
  static constexpr uint32_t SEED = 1024;
  uint32_t state = SEED;

  // state = state * 1103515245 + 12345 (mod 2^32); yields bits 16..30 of the new state.
  int32_t Next() {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
  }
};

// Side of the rain volume on every axis, in volume units.
constexpr double RAIN_VOLUME_SIZE = 50.0;

// Wraps a finite coordinate into [0, 50): v - trunc(v / 50) * 50, plus 50 when that is negative.
// The quotient is truncated through a 32-bit integer where it fits and in double precision
// elsewhere; both give the same value where the 32-bit conversion is defined. Rounding hazard:
// a negative v closer to 0 than half an ulp of 50 (for instance -1e-20) gives exactly 50.0.
double WrapIntoVolume(double v);

// Everything a drop needs that is fixed for the frame (double precision, volume units unless
// noted).
struct DropFrame {
  double angle;      // mean slope: Angle * 0.01
  double var;        // slope spread: Angle variation * 0.01
  double anglePrev;  // angle one local time step earlier
  double varPrev;    // var one local time step earlier
  double size;       // Drop size, world units
  double split;      // depth below which a drop is in front of the layer
  double fall;       // D: fall distance
  double length;     // L: streak length
  double projScale;  // K: world units per volume unit at the front plane
  double cx;         // frame centre, world units
  double cy;
};

// One drop as the streak drawing receives it: world units, narrowed to single precision.
struct DropStreak {
  float halfWidth;
  float headX;
  float headY;
  float tailX;
  float tailY;
  bool inFront;  // drawn over the layer, else under it
};

// Takes the drop's seven generator steps (always all seven), places it after the fall, wraps it
// into the volume and projects head and tail. Returns false for a drop that is not drawn: a
// non-finite coordinate (before wrapping, or among the five streak values), or a tail depth
// (z - (w * varPrev) * L) + 25 of 0 or less, on or behind the camera plane.
bool PlaceDrop(const DropFrame& frame, RainGenerator& generator, DropStreak* streak);

// The fall integral for the render at frame.currentTime, in raw PF_Fixed units of Speed.
// Cached path (no host call): localTimeStep > 0, currentTime a whole multiple of it, and the
// record's time one step earlier; travel is then the record's sum. Full path otherwise: the raw
// Speed values at the whole frame times 0 .. n-1 plus the fraction f of the value at (n+1) * s,
// where n = floor(t / s) and f = t / s - n. Needs timeScale != 0 and localTimeStep != 0.
// A failed check-out or check-in returns the host's code; *travel is then not written.
PF_Err ComputeTravel(PF_InData* in_data, const RainCache& record, const FrameTime& frame,
                     double* travel);

// True when ComputeTravel takes the cached path for this record and frame.
bool TravelIsCached(const RainCache& record, const FrameTime& frame);

// A streak drawing through function pointers, for one depth: the streak function and the
// compositing functions it is handed for drops in front of and behind the layer.
template <typename Pixel>
using StreakFunc = void (*)(const PF_InData*, const RenderScale*, float, float, float, float, float,
                            Pixel, PF_EffectWorld*, BlendFunc<Pixel>);
template <typename Pixel>
struct PointerDrawing {
  StreakFunc<Pixel> draw;
  BlendFunc<Pixel> over;
  BlendFunc<Pixel> under;
};
struct StreakDrawing {
  PointerDrawing<PF_Pixel> depth8;
  PointerDrawing<PF_Pixel16> depth16;
};

// RenderRain with another drawing (RenderRain draws every drop with the rule it chose for it,
// as DrawStreak8/16 with the four Blend functions would): the benchmarks draw the same frame,
// with the same host calls, the plain way.
PF_Err RenderRainWith(RenderContext& context, const StreakDrawing& drawing);
