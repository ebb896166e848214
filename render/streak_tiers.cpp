// The choice of the fast streak drawing's instruction set: a pure function of the processor's
// features, taken once.
#include "render/streak_tiers.h"

namespace streak_internal {

ProcessorFeatures FeaturesOfThisProcessor() {
  ProcessorFeatures features{};
#if defined(__x86_64__)
  // The compiler's processor check reads the processor's feature bits and, for the AVX families,
  // whether the system saves their registers.
  __builtin_cpu_init();
  features.architecture = Architecture::X86_64;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
  features.avx512f = __builtin_cpu_supports("avx512f") != 0;
  features.avx512bw = __builtin_cpu_supports("avx512bw") != 0;
#elif defined(__aarch64__)
  // Advanced SIMD is part of every aarch64 processor that a Linux, Windows or macOS system runs
  // on (their ABIs pass vectors in its registers).
  features.architecture = Architecture::AARCH64;
  features.neon = true;
#elif defined(__wasm__)
  // A module built for WebAssembly SIMD does not load where SIMD is missing.
  features.architecture = Architecture::WASM;
#if defined(__wasm_simd128__)
  features.simd128 = true;
#endif
#else
  features.architecture = Architecture::OTHER;
#endif
  return features;
}

Tier SelectTier(const ProcessorFeatures& features) {
  switch (features.architecture) {
    case Architecture::X86_64:
      if (features.avx512f && features.avx512bw) {
        return Tier::AVX512;
      }
      return features.avx2 ? Tier::AVX2 : Tier::SSE2;
    case Architecture::AARCH64:
      return features.neon ? Tier::NEON : Tier::PORTABLE;
    case Architecture::WASM:
      return features.simd128 ? Tier::SSE2 : Tier::PORTABLE;
    case Architecture::OTHER:
    default:
      return Tier::PORTABLE;
  }
}

Tier ActiveTier() {
  static const Tier TIER = SelectTier(FeaturesOfThisProcessor());
  return TIER;
}

bool TierBuilt(Tier tier) {
  return tier == Tier::PORTABLE || &DrawingOf(tier) != &PortableDrawing();
}

const TierDrawing& DrawingOf(Tier tier) {
  switch (tier) {
#if defined(VEXTREL_HAVE_SSE2)
    case Tier::SSE2:
      return Sse2Drawing();
#endif
#if defined(VEXTREL_HAVE_AVX2)
    case Tier::AVX2:
      return Avx2Drawing();
#endif
#if defined(VEXTREL_HAVE_AVX512)
    case Tier::AVX512:
      return Avx512Drawing();
#endif
#if defined(VEXTREL_HAVE_NEON)
    case Tier::NEON:
      return NeonDrawing();
#endif
    case Tier::PORTABLE:
    default:
      return PortableDrawing();
  }
}

}  // namespace streak_internal
