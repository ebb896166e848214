// The choice of the fast streak drawing's instruction set: a pure function of the processor's
// features, taken once.
#include "render/streak_tiers.h"

namespace streak_internal {

ProcessorFeatures FeaturesOfThisProcessor() {
#ifdef __EMSCRIPTEN__
  // WebAssembly has no processor check and no AVX: its 128-bit SIMD runs the SSE2 tier.
  return ProcessorFeatures{false, false, false};
#else
  // The compiler's processor check reads the processor's feature bits and, for the AVX families,
  // whether the system saves their registers.
  __builtin_cpu_init();
  ProcessorFeatures features{};
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
  features.avx512f = __builtin_cpu_supports("avx512f") != 0;
  features.avx512bw = __builtin_cpu_supports("avx512bw") != 0;
  return features;
#endif
}

Tier SelectTier(const ProcessorFeatures& features) {
  if (features.avx512f && features.avx512bw) {
    return Tier::AVX512;
  }
  if (features.avx2) {
    return Tier::AVX2;
  }
  return Tier::SSE2;
}

Tier ActiveTier() {
  static const Tier TIER = SelectTier(FeaturesOfThisProcessor());
  return TIER;
}

const TierDrawing& DrawingOf(Tier tier) {
  switch (tier) {
#ifndef __EMSCRIPTEN__  // the AVX tiers are not built for WebAssembly (render/CMakeLists.txt)
    case Tier::AVX512:
      return Avx512Drawing();
    case Tier::AVX2:
      return Avx2Drawing();
#endif
    case Tier::SSE2:
    default:
      return Sse2Drawing();
  }
}

}  // namespace streak_internal
