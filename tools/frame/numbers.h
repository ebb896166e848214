// Parsing of the numbers, keyframes, sizes and ranges that the command line takes.
// Every parser takes the whole text, accepts nothing around it (no blanks), and throws
// frame::UsageError naming `what` (usually the option) and the text when it cannot be used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "tools/frame/errors.h"

namespace frame {

// A decimal ("2.5", "-0.2", ".5") converted to 16.16 by truncating value x 65536 toward zero,
// computed exactly from the digits; or "0x" and 1 to 8 hex digits, the raw 32-bit pattern
// ("0xFFC40000" is -60.0). Values outside the signed 16.16 range are errors.
PF_Fixed ParseFixed(std::string_view text, std::string_view what);

// A signed decimal integer in the int32 range; an optional sign, then digits.
int32_t ParseInt32(std::string_view text, std::string_view what);
// An unsigned decimal integer in the uint32 range; digits only.
uint32_t ParseUInt32(std::string_view text, std::string_view what);
// A finite or non-finite double in the C locale's form ("0.5", "1e6", "inf").
double ParseDouble(std::string_view text, std::string_view what);

// One key of an animated slider: the value at a time in host time units.
struct Keyframe {
  int32_t time;
  PF_Fixed value;
};

// A slider as given on the command line: one value, or keyframes in strictly increasing time.
struct SliderSetting {
  PF_Fixed value = 0;               // used when keyframes is empty
  std::vector<Keyframe> keyframes;  // "TIME:NUMBER,TIME:NUMBER,..."
};

// A time: host time units ("45", "-3"), or seconds with an 's' ("1.5s", "-0.5s"), converted to
// host time units at `timeScale` units per second and rounded to the nearest unit (halves away
// from zero), exactly from the digits.
int32_t ParseKeyTime(std::string_view text, std::string_view what, uint32_t timeScale);
// A number (ParseFixed), or keyframes when the text holds a ':' (their times by ParseKeyTime).
SliderSetting ParseSliderSetting(std::string_view text, std::string_view what, uint32_t timeScale);

// Frames per second as the host's time values: time_scale units per second, time_step units per
// frame. "30" is 30/1, "30000/1001" is itself; "23.976", "29.97" and "59.94" are the 1001-based
// rates 24000/1001, 30000/1001 and 60000/1001, as hosts and video tools read them; any other
// decimal is the reduced fraction ("12.5" is 25/2). The scale must fit 32 bits unsigned and the
// step 31 bits.
struct FrameRate {
  uint32_t timeScale;
  int32_t timeStep;
};
FrameRate ParseFrameRate(std::string_view text, std::string_view what);

// Seconds ("2", "1.5", "0.5s") as a number of frames at `rate`, rounded to the nearest frame
// (halves up); at least one frame and at most `maxFrames`.
int64_t ParseDurationFrames(std::string_view text, std::string_view what, FrameRate rate,
                            int64_t maxFrames);

struct FrameSize {
  int32_t width;
  int32_t height;
};
// "WxH", each side 1 to MAX_IMAGE_SIDE.
FrameSize ParseFrameSize(std::string_view text, std::string_view what);

// "N/D" (or "N", meaning N/1) with N and D both at least 1.
PF_RationalScale ParseRational(std::string_view text, std::string_view what);

// "A..B" with A <= B, both int32, or "N", meaning N..N.
struct FrameRange {
  int32_t first;
  int32_t last;
};
FrameRange ParseFrameRange(std::string_view text, std::string_view what);

// "TIME,TRAVEL": the incoming state of the effect's per-instance record.
struct RecordSetting {
  int32_t time;
  double travel;
};
RecordSetting ParseRecordSetting(std::string_view text, std::string_view what);

// Splits at every occurrence of `separator`; "a,,b" gives three pieces, "" gives one.
std::vector<std::string_view> SplitText(std::string_view text, char separator);

}  // namespace frame
