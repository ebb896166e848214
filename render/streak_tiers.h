// The instruction-set tiers of the fast streak drawing and their selection. Internal to render/.
#pragma once

#include "render/streak_setup.h"

namespace streak_internal {

enum class Tier { SSE2, AVX2, AVX512 };

// What the selection needs to know of a processor and its system (the system must save the
// registers of an instruction set for it to count).
struct ProcessorFeatures {
  bool avx2;
  bool avx512f;
  bool avx512bw;
};

// The features of the processor this runs on.
ProcessorFeatures FeaturesOfThisProcessor();

// The widest tier that the features allow: AVX-512 needs F and BW, AVX2 needs AVX2; SSE2 is part
// of every x86-64 processor.
Tier SelectTier(const ProcessorFeatures& features);

// The tier chosen for this processor, once, at the first call.
Tier ActiveTier();

// The rows of a set-up streak drawn with one of the known rules.
template <typename Pixel>
using TierRowsFunc = void (*)(const StreakRows&, const Pixel&, const PF_EffectWorld&);
struct TierDrawing {
  TierRowsFunc<PF_Pixel> over8;
  TierRowsFunc<PF_Pixel> under8;
  TierRowsFunc<PF_Pixel16> over16;
  TierRowsFunc<PF_Pixel16> under16;
};

// Each tier's drawing (the callers check that the processor has the tier's instructions).
const TierDrawing& Sse2Drawing();
const TierDrawing& Avx2Drawing();
const TierDrawing& Avx512Drawing();
const TierDrawing& DrawingOf(Tier tier);

// DrawRuleStreak with a given tier, for the tests.
template <typename Depth>
void DrawRuleStreakWith(const TierDrawing& drawing, const PF_InData* in_data,
                        const RenderScale* scale, float halfWidth, float headX, float headY,
                        float tailX, float tailY, typename Depth::Pixel colour,
                        PF_EffectWorld* world, StreakRule rule);

}  // namespace streak_internal
