// The sliders' option names and the 16.16 values as the command line writes them: what the
// tool's options and the playground's command line share.
#include <cstdio>

#include "tools/cli/options.h"

namespace cli {
namespace {

const std::array<SliderOptionInfo, 7> SLIDER_OPTIONS = {{
    {"--amount", PARAM_AMOUNT, "how many drops: 5 per unit"},
    {"--speed", PARAM_SPEED, "fall speed, and the length of the streaks"},
    {"--angle", PARAM_ANGLE, "slant of the fall: Angle / 100 sideways per unit down; > 0 right"},
    {"--angle-variation", PARAM_ANGLE_VARIATION, "spread of the slope from drop to drop"},
    {"--drop-size", PARAM_DROP_SIZE, "streak half-width in pixels, for the nearest drops"},
    {"--opacity", PARAM_OPACITY, "streak opacity"},
    {"--source-depth", PARAM_SOURCE_DEPTH, "share of the drops in front of the layer"},
}};

}  // namespace

const std::array<SliderOptionInfo, 7>& SliderOptions() {
  return SLIDER_OPTIONS;
}

std::string FormatFixed(PF_Fixed value) {
  for (int places = 0; places <= 5; ++places) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", places, static_cast<double>(value) / 65536.0);
    const std::string candidate = std::string(text) == "-0" ? "0" : text;
    try {
      if (frame::ParseFixed(candidate, "value") == value) {
        return candidate;
      }
    } catch (const frame::UsageError&) {
      // rounded out of the 16.16 range ("32768"): more places follow
    }
  }
  char raw[16];
  std::snprintf(raw, sizeof(raw), "0x%08X", static_cast<unsigned>(value));
  return raw;
}

}  // namespace cli
