// Netpbm stills (PAM, PPM, PGM): binary and plain P2, P3, P5, P6 and P7 at any MAXVAL with 1 to
// 4 channels, read by the frame core's Netpbm reader (tools/frame/pam_io.h); a PAM with TUPLTYPE
// RGB_ALPHA, DEPTH 4 and MAXVAL 255 or 32768 holds the host's samples; bitmaps (P1, P4) go
// through OpenImageIO's reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/still_io.h"

namespace media {

// Throws UsageError naming `path`. Bitmaps (P1, P4) go to OpenImageIO within `limits`; the other
// kinds allocate only after the data for every sample is found in `bytes`.
DecodedStill DecodeNetpbm(const std::vector<uint8_t>& bytes, const std::string& path,
                          const StillLimits& limits = StillLimits());

}  // namespace media
