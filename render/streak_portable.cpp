// The fast streak drawing's portable tier (render/streak_tier.h over render/isa_portable.h), for
// every target: the tier of processors that none of the others serves.
#include "render/isa_portable.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& streak_internal::PortableDrawing() {
  return TIER_DRAWING<Portable>;
}
