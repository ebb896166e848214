// The AVX-512 tier's drawing compiled over SIMDe's AVX-512 emulation on AVX2, so that the tier's
// code runs on processors without AVX-512 (tests only; needs AVX2).
#pragma once

#include "render/streak_tiers.h"

const streak_internal::TierDrawing& EmulatedAvx512Drawing();
