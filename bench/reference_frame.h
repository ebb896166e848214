// The frame that RenderRain draws, drawn again with the plain streak drawing (every pixel of the
// box visited, every covered pixel composited through the blend pointer), for the benchmarks to
// compare the real path against.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "render/render.h"

namespace bench {

// RenderRain with DrawStreakReference8/16 in place of DrawStreak8/16: the same host calls,
// record update and drop loop. `blends`, when not null, receives the number of compositing calls.
PF_Err RenderReferenceFrame(RenderContext& context, int64_t* blends = nullptr);

}  // namespace bench
