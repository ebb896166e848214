// The plates the built-in patterns draw, and the preview background: a city skyline at dusk under
// a partly transparent sky.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace preview {

// A straight colour and its alpha: R, G, B, A, 0..255 each.
using Rgba8 = std::array<uint32_t, 4>;
// The colour of each pixel (x, y) of a plate drawn at one size.
using Painter = std::function<Rgba8(uint32_t x, uint32_t y)>;

// The skyline scene at any size. Lengths scale with the height (one scene unit is height / 1080
// pixels), so the skyline simply runs on across wider frames. The sky is partly transparent
// (alpha from about 30% at the top to opaque at the horizon), so that rain behind the layer shows
// through it; the moon, the buildings, the lamps and the street are opaque. Integer arithmetic
// only: the same bytes on every machine.
Painter SkylinePainter(int32_t width, int32_t height);

}  // namespace preview
