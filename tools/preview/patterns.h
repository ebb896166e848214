// Built-in input images ("pattern:NAME"), drawn with integer arithmetic so they are the same on
// every machine. Each is defined at 8 bits; at depth 16 every sample v becomes
// (v x 32768 + 127) / 255, as an 8-bit PNG input would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/frame/footage.h"
#include "tools/frame/image.h"

namespace preview {

// Throws UsageError for an unknown name.
frame::Image MakePattern(std::string_view name, int32_t width, int32_t height, int depth);

// The pattern as footage: one frame drawn at the depth asked for, the same at every index.
// Throws UsageError for an unknown name.
std::unique_ptr<frame::FrameSource> OpenPattern(std::string_view name, int32_t width,
                                                int32_t height);

// The patterns for --help: "  pattern:NAME   description", one line each.
std::string PatternHelp();

}  // namespace preview
