// Progress of a job on standard error: a bar redrawn in place on a terminal, plain lines where
// standard error is a file or a pipe, or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace frame {

enum class ProgressStyle { NONE, BAR, LINES };

// Seconds since some fixed moment; tests pass a clock of their own.
using ProgressClock = std::function<double()>;
ProgressClock SteadyClock();

// Counts the frames of a job, and within each frame the host's progress calls, from any number
// of rendering threads (one slot each). Thread-safe.
class ProgressMeter {
 public:
  ProgressMeter(std::ostream& err, ProgressStyle style, int64_t frames, int slots, int columns = 80,
                ProgressClock clock = SteadyClock());

  // The host's progress call `current` of `total` during the frame that `slot` renders.
  void FrameProgress(int slot, int32_t current, int32_t total);
  // The frame that `slot` renders is finished (written).
  void FrameDone(int slot);
  // The frames are done: the bar is cleared from a terminal; the closing line ("60 of 60 frames
  // in 2.7 s, 22.2 fps") follows where the style shows lines, or on a terminal too when `wrote`
  // names what was written ("; wrote rainy.mp4" ends it then). Idempotent.
  void Finish(const std::string& wrote = std::string());
  // The frames stopped on an error, which says what happened: the bar is cleared from a
  // terminal, and no closing line follows.
  void Abandon();
  // A step after the frames ("writing preview.webp"): a status line that the next note and
  // Close() clear on a terminal, or a plain line of its own.
  void Note(const std::string& text);
  // Clears the last note from a terminal.
  void Close();

  // The text of the bar and of a plain line for a state, without line ends (for tests); the bar
  // fits in `columns` - 1 characters, dropping the rates, then the counts, then the bar.
  static std::string BarText(int64_t done, int64_t frames, double fraction, double elapsed,
                             int columns);
  static std::string LineText(int64_t done, int64_t frames, double fraction, double elapsed);

 private:
  void ShowLocked();
  double FractionLocked() const;  // frames done plus the parts of frames under way

  std::ostream& err_;
  ProgressStyle style_;
  int64_t frames_;
  int columns_;
  ProgressClock clock_;
  std::mutex mutex_;
  std::vector<double> slotFraction_;
  int64_t done_ = 0;
  double start_;
  double lastShown_ = -1.0;
  size_t lastWidth_ = 0;  // of the bar on screen, to clear what a shorter text leaves
  size_t noteWidth_ = 0;  // of the note on screen
  bool finished_ = false;
};

}  // namespace frame
