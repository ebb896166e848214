// The instruction-set tiers of the fast streak drawing and their selection. Internal to render/.
#pragma once

#include "render/streak_setup.h"

// The tiers that a build for the target holds, besides the portable one.
#if defined(__x86_64__)
#define VEXTREL_HAVE_SSE2 1
#define VEXTREL_HAVE_AVX2 1
#define VEXTREL_HAVE_AVX512 1
#elif defined(__aarch64__)
#define VEXTREL_HAVE_NEON 1
#elif defined(__wasm_simd128__)
#define VEXTREL_HAVE_SSE2 1
#endif

namespace streak_internal {

// The tiers of the fast streak drawing: the portable one, in every build, and those of the target
// processor's instruction sets.
enum class Tier { PORTABLE, SSE2, AVX2, AVX512, NEON };

// The processor families that have tiers of their own.
enum class Architecture { X86_64, AARCH64, WASM, OTHER };

// What the selection needs to know of a processor and its system (the system must save the
// registers of an instruction set for it to count).
struct ProcessorFeatures {
  Architecture architecture;
  bool avx2;      // x86-64
  bool avx512f;   // x86-64
  bool avx512bw;  // x86-64
  bool neon;      // aarch64: Advanced SIMD
  bool simd128;   // WebAssembly: the 128-bit SIMD proposal
};

// The features of the processor this runs on.
ProcessorFeatures FeaturesOfThisProcessor();

// The widest tier that the features allow. x86-64: AVX-512 needs F and BW, AVX2 needs AVX2, and
// SSE2 is part of every x86-64 processor. aarch64: NEON. WebAssembly with SIMD: the SSE2 tier
// over WebAssembly SIMD. Everything else: the portable tier.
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

// Each tier's drawing (the callers check that the processor has the tier's instructions); only
// the tiers of the build's target exist (VEXTREL_HAVE_*).
const TierDrawing& PortableDrawing();
const TierDrawing& Sse2Drawing();
const TierDrawing& Avx2Drawing();
const TierDrawing& Avx512Drawing();
const TierDrawing& NeonDrawing();
// Whether this build holds the tier.
bool TierBuilt(Tier tier);
// The tier's drawing; the portable one for a tier that this build does not hold.
const TierDrawing& DrawingOf(Tier tier);

// DrawRuleStreak with a given tier, for the tests.
template <typename Depth>
void DrawRuleStreakWith(const TierDrawing& drawing, const PF_InData* in_data,
                        const RenderScale* scale, float halfWidth, float headX, float headY,
                        float tailX, float tailY, typename Depth::Pixel colour,
                        PF_EffectWorld* world, StreakRule rule);

}  // namespace streak_internal
