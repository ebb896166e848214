/*
 * Converts samples between the ranges of still files and the host's own, 0 to 255 at depth 8 and 0
 * to 32768 at depth 16. ConvertToDepth picks the rule from the decoded still's kind and runs the
 * samples through it into a new image; PremultipliedFloats goes the other way, for writing.
 * FloatToDepth clamps without reporting it, so TallyClamped counts the affected samples from the
 * same decoded floats and ClampRemarks puts the count into words. The functions share no state and
 * depend only on their arguments.
 */
#include "tools/media/still_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/frame/samples.h"

namespace media {

uint16_t Sample8ToDepth(uint32_t value, int depth) {
  return depth == 16 ? frame::EightToDeep(value) : static_cast<uint16_t>(value);
}

uint16_t Sample16ToDepth(uint32_t value, int depth) {
  return depth == 16 ? frame::WideToDeep(value) : frame::WideToEight(value);
}

uint16_t Host16ToDepth(uint32_t sample, int depth) {
  return depth == 16 ? static_cast<uint16_t>(sample) : frame::DeepToEight(sample);
}

uint16_t FloatToDepth(float value, int depth) {
  uint32_t full = frame::MaxSample(depth);
  // The comparison is negated because NaN fails every comparison: `value <= 0` would let it
  // through to the integer cast below, which is undefined for NaN.
  if (!(value > 0.0f)) {
    return 0;  // negative, zero or NaN
  }
  if (value >= 1.0f) {
    return static_cast<uint16_t>(full);
  }
  // Exact in double: a float times 255 or 32768 needs at most 32 significant bits.
  return static_cast<uint16_t>(std::floor(static_cast<double>(value) * full + 0.5));
}

float HostToFloat(uint32_t sample, int depth) {
  return static_cast<float>(static_cast<double>(sample) / frame::MaxSample(depth));
}

// `value` must not exceed `maxValue`, and `maxValue` must be 1 to 65535. The largest sum, 65535 x
// 65535 + 32767, then still fits in 32 bits. Example: 512 at MAXVAL 1023 gives (33553920 + 511) /
// 1023 = 32800.
uint16_t ScaleToLibraryRange(uint32_t value, uint32_t maxValue) {
  uint32_t range = maxValue <= 255u ? 255u : 65535u;
  return static_cast<uint16_t>((value * range + maxValue / 2u) / maxValue);
}

std::vector<float> PremultipliedFloats(const frame::Image& image) {
  std::vector<float> rgba(image.PixelCount() * 4u);
  double full = frame::MaxSample(image.depth);
  for (size_t i = 0; i < image.PixelCount(); ++i) {
    double alpha = image.Sample(i, 3);
    for (int c = 0; c < 3; ++c) {
      // Colour and alpha each run up to `full`, hence the square. At depth 8, colour 255 under
      // alpha 128 gives 128 / 255, about 0.502.
      rgba[i * 4u + static_cast<size_t>(c)] =
          static_cast<float>(image.Sample(i, c) * alpha / (full * full));
    }
    rgba[i * 4u + 3u] = HostToFloat(image.Sample(i, 3), image.depth);
  }
  return rgba;
}

void Unpremultiply(std::vector<float>& rgba) {
  // Testing `i + 3` rather than subtracting from the size keeps an empty vector from wrapping
  // around.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    float alpha = rgba[i + 3];
    if (alpha > 0.0f) {
      rgba[i] /= alpha;
      rgba[i + 1] /= alpha;
      rgba[i + 2] /= alpha;
    }
  }
}

void ClampTally::Add(const ClampTally& other) {
  clamped += other.clamped;
  nan += other.nan;
  if (other.any) {
    // Until a value has been seen, the zeros in `smallest` and `largest` are placeholders. Taking
    // the minimum with them would report 0 for samples that run from 0.2 to 0.9.
    smallest = any ? std::min(smallest, other.smallest) : other.smallest;
    largest = any ? std::max(largest, other.largest) : other.largest;
    any = true;
  }
}

ClampTally TallyClamped(const DecodedImage& decoded) {
  ClampTally tally;
  if (decoded.kind != SampleKind::FLOAT) {
    return tally;
  }
  for (float value : decoded.floats) {
    const bool nan = std::isnan(value);
    // Each sample is added as a tally of its own. A NaN raises both counts but leaves `any` false,
    // so it never reaches the minimum or maximum.
    tally.Add({nan || value < 0.0f || value > 1.0f, nan, value, value, !nan});
  }
  return tally;
}

std::vector<std::string> ClampRemarks(const std::string& path, const ClampTally& tally) {
  if (tally.clamped == 0) {
    return {};
  }
  char range[96];
  std::snprintf(range, sizeof range, "%.9g to %.9g", static_cast<double>(tally.smallest),
                static_cast<double>(tally.largest));
  std::string remark = path + ": " + std::to_string(tally.clamped) +
                       " samples outside [0, 1] were clamped to it (values seen: " +
                       (tally.any ? std::string(range) : std::string("none but NaN"));
  if (tally.nan > 0) {
    remark += "; " + std::to_string(tally.nan) + " NaN read as 0";
  }
  // The bracket opened before "values seen" closes here, so that the NaN count falls inside it.
  return {remark + ")"};
}

// Sample `i` of the decoded still, counted R, G, B, A per pixel, into `image` by `convert`.
template <typename Samples, typename Convert>
void Place(const Samples& samples, frame::Image* image, Convert convert) {
  // The count comes from the image, so `samples` must hold at least four entries per pixel.
  const size_t count = image->PixelCount() * 4u;
  for (size_t i = 0; i < count; ++i) {
    image->SetSample(i / 4u, static_cast<int>(i % 4u), convert(samples[i]));
  }
}

frame::Image ConvertToDepth(const DecodedImage& decoded, int depth) {
  frame::Image image = frame::MakeImage(decoded.width, decoded.height, depth);
  // `kind` decides which vector is read, so a decoder must set it to match the one it filled.
  switch (decoded.kind) {
    case SampleKind::UINT8:
      Place(decoded.integers, &image, [depth](uint16_t v) { return Sample8ToDepth(v, depth); });
      break;
    case SampleKind::UINT16:
      Place(decoded.integers, &image, [depth](uint16_t v) { return Sample16ToDepth(v, depth); });
      break;
    case SampleKind::HOST16:
      Place(decoded.integers, &image, [depth](uint16_t v) { return Host16ToDepth(v, depth); });
      break;
    case SampleKind::FLOAT:
      Place(decoded.floats, &image, [depth](float v) { return FloatToDepth(v, depth); });
      break;
  }
  return image;
}

}  // namespace media
