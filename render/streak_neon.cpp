// The fast streak drawing's NEON tier, for aarch64: the SSE2 tier's lanes (render/isa_sse2.h)
// over SIMDe's translation of the SSE2 operations into Advanced SIMD (Debian's libsimde-dev).
#include "render/streak_tiers.h"
#if defined(VEXTREL_HAVE_NEON)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include "render/isa_sse2.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& streak_internal::NeonDrawing() {
  return TIER_DRAWING<Sse2>;
}

#endif
