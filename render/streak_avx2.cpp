// The fast streak drawing's AVX2 tier (render/streak_tier.h over render/isa_avx2.h), compiled with
// this tier's instruction-set flags (render/CMakeLists.txt).
#include "render/streak_tiers.h"
#if defined(VEXTREL_HAVE_AVX2)
#include "render/isa_avx2.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& streak_internal::Avx2Drawing() {
  return TIER_DRAWING<Avx2>;
}

#endif
