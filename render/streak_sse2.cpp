// The fast streak drawing's SSE2 tier (render/streak_tier.h over render/isa_sse2.h), compiled with
// this tier's instruction-set flags (render/CMakeLists.txt).
#include "render/streak_tiers.h"
#if defined(VEXTREL_HAVE_SSE2)
#include "render/isa_sse2.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& streak_internal::Sse2Drawing() {
  return TIER_DRAWING<Sse2>;
}

#endif
