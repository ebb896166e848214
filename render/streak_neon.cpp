// The fast streak drawing's NEON tier, for aarch64 (render/streak_tier.h over
// render/isa_neon.h); Advanced SIMD is part of every aarch64 processor, so no flags are needed.
#include "render/streak_tiers.h"
#if defined(VEXTREL_HAVE_NEON)
#include "render/isa_neon.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& streak_internal::NeonDrawing() {
  return TIER_DRAWING<Neon>;
}

#endif
