// fuzz-main-entry's corpus replayed (fuzz/corpus_replay.h): one line per render command, with its
// result and the hash of the output image's pixels.
#include "fuzz/corpus_replay.h"
#include "harness/harness.h"

namespace {

uint64_t PixelHash(const harness::Image& image) {
  const PF_EffectWorld& world = image.World();
  const size_t rowSize = static_cast<size_t>(image.Width()) * (image.Deep() ? 8u : 4u);
  uint64_t hash = corpus_replay::Fnv1a(nullptr, 0);
  for (int32_t y = 0; y < image.Height(); ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(world.data) + ptrdiff_t(y) * world.rowbytes;
    hash = corpus_replay::Fnv1a(row, rowSize, hash);
  }
  return hash;
}

void Observe(harness::Host& host, PF_Cmd cmd, PF_Err err) {
  if (cmd == PF_Cmd_RENDER) {
    corpus_replay::PrintFrame("render", err, PixelHash(host.Output()));
  }
}

}  // namespace

#define FUZZ_AFTER_COMMAND(host, cmd, err) Observe(host, cmd, err)
#include "fuzz/fuzz_main_entry.cpp"  // NOLINT(bugprone-suspicious-include): the target itself

int main(int argc, char** argv) {
  return corpus_replay::Main(argc, argv);
}
