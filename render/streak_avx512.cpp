// The fast streak drawing's AVX-512 tier (render/streak_tier.h over render/isa_avx512.h), compiled
// with this tier's instruction-set flags (render/CMakeLists.txt).
#include "render/streak_tiers.h"
#if defined(VEXTREL_HAVE_AVX512)
#include "render/isa_avx512.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& streak_internal::Avx512Drawing() {
  return TIER_DRAWING<Avx512>;
}

#endif
