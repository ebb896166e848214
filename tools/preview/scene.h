// The built-in preview background: a city skyline at dusk under a partly transparent sky.
#pragma once

#include <cstdint>

#include "tools/frame/image.h"

namespace preview {

// Draws the skyline scene into an 8-bit image of any size. Lengths scale with the height (one
// scene unit is height / 1080 pixels), so the skyline simply runs on across wider frames. The
// sky is partly transparent (alpha from about 30% at the top to opaque at the horizon), so that
// rain behind the layer shows through it; the moon, the buildings, the lamps and the street are
// opaque. Integer arithmetic only: the same bytes on every machine.
frame::Image DrawSkyline(int32_t width, int32_t height);

}  // namespace preview
