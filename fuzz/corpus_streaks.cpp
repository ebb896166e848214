// fuzz-streak's corpus replayed (fuzz/corpus_replay.h): one line per streak, with the hash of the
// image's bytes after the drawing (the target itself checks them against the plain rasteriser).
#include "fuzz/corpus_replay.h"

#define FUZZ_AFTER_DRAW(bytes) \
  corpus_replay::PrintFrame("streak", 0, corpus_replay::Fnv1a((bytes).data(), (bytes).size()))
#include "fuzz/fuzz_streak.cpp"  // NOLINT(bugprone-suspicious-include): the target itself

int main(int argc, char** argv) {
  return corpus_replay::Main(argc, argv);
}
