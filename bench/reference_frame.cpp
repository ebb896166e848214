// The frame that RenderRain draws, drawn by the renderer itself with the plain streak drawing.
#include "reference_frame.h"

#include "render/rain_internal.h"
#include "render/reference/streak_reference.h"

namespace bench {

namespace {

// Compositing calls made through the counting wrappers below.
int64_t gBlendCalls = 0;

template <typename Pixel, BlendFunc<Pixel> Blend>
void Counting(const Pixel* src, const Pixel* dst, Pixel* out) {
  ++gBlendCalls;
  Blend(src, dst, out);
}

constexpr StreakDrawing PLAIN = {{DrawStreakReference8, BlendOver8, BlendUnder8},
                                 {DrawStreakReference16, BlendOver16, BlendUnder16}};
constexpr StreakDrawing PLAIN_COUNTED = {
    {DrawStreakReference8, Counting<PF_Pixel, BlendOver8>, Counting<PF_Pixel, BlendUnder8>},
    {DrawStreakReference16, Counting<PF_Pixel16, BlendOver16>, Counting<PF_Pixel16, BlendUnder16>}};

}  // namespace

PF_Err RenderReferenceFrame(RenderContext& context, int64_t* blends) {
  if (blends == nullptr) {
    return RenderRainWith(context, PLAIN);
  }
  gBlendCalls = 0;
  const PF_Err err = RenderRainWith(context, PLAIN_COUNTED);
  *blends = gBlendCalls;
  return err;
}

}  // namespace bench
