/*
 * Draws the state of a frame job on a stream, as a bar rewritten in place or as plain lines.
 * Rendering threads report through FrameProgress and FrameDone; ShowLocked adds the finished
 * frames to the parts under way, limits how often something is drawn, and passes the numbers to
 * BarText or LineText. One mutex guards the counters, the widths on screen and the stream, so the
 * methods whose names end in Locked expect it to be held. Finish or Abandon follows the last frame
 * report, and Note and Close come after that.
 */
#include "tools/frame/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace frame {
namespace {

constexpr double BAR_INTERVAL = 0.1;   // seconds between redraws of the bar
constexpr double LINE_INTERVAL = 1.0;  // seconds between plain lines
constexpr const char* PREFIX = "vextrel-render: ";

// `format` must hold exactly one conversion, for a double; a result longer than 63 characters is
// cut.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// "12 s", "3 min 05 s"; "<1 s" below a second.
std::string Duration(double seconds) {
  if (seconds < 1.0) {
    return "<1 s";
  }
  // Rounding comes before the choice of units, so 59.7 becomes 60 and gives "1 min 00 s", not "60
  // s".
  auto whole = static_cast<int64_t>(std::llround(seconds));
  if (whole < 60) {
    return std::to_string(whole) + " s";
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%lld min %02lld s", static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
  return text;
}

// "14.8 fps, 3 s left", or what can be said before the first frame is done.
std::string Rates(int64_t done, int64_t frames, double fraction, double elapsed) {
  std::string rate = done > 0 && elapsed > 0.0
                         ? Format("%.1f fps", static_cast<double>(done) / elapsed)
                         : std::string("-- fps");
  // The time left comes from the rate measured so far, so not before the first frame is done.
  if (done <= 0 || fraction <= 0.0 || elapsed <= 0.0 || fraction >= static_cast<double>(frames)) {
    return rate;
  }
  // With 15 of 60 frames done in 1 s, the other 45 take 45 x 1 / 15 = 3 s. `fraction` includes the
  // parts of frames under way, so the estimate also moves between finished frames.
  double left = (static_cast<double>(frames) - fraction) * elapsed / fraction;
  return rate + ", " + Duration(left) + " left";
}

// Draws `text` over the `width` columns that the line shows now.
void Redraw(std::ostream& err, const std::string& text, size_t* width) {
  err << '\r' << text;
  if (*width > text.size()) {
    // The spaces blank the tail of a longer old text; the text is then written again so that the
    // cursor stops right behind it.
    err << std::string(*width - text.size(), ' ') << '\r' << text;
  }
  err << std::flush;
  *width = text.size();
}

// A width of 0 means that nothing is on screen, so a second call writes nothing.
void Clear(std::ostream& err, size_t* width) {
  if (*width > 0) {
    err << '\r' << std::string(*width, ' ') << '\r' << std::flush;
    *width = 0;
  }
}

}  // namespace

// Steady time never goes back, so setting the system's clock during a job cannot upset the
// intervals or the rates.
ProgressClock SteadyClock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// start_ reads the member clock_, as the parameter has been moved from; this works because the
// class declares clock_ before start_. There is at least one slot, even when `slots` is 0 or
// negative.
ProgressMeter::ProgressMeter(std::ostream& err, ProgressStyle style, int64_t frames, int slots,
                             int columns, ProgressClock clock)
    : err_(err),
      style_(style),
      frames_(frames),
      columns_(columns),
      clock_(std::move(clock)),
      slotFraction_(static_cast<size_t>(std::max(1, slots)), 0.0),
      start_(clock_()) {}

void ProgressMeter::FrameProgress(int slot, int32_t current, int32_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A total of 0 or less leaves the slot's share as it was, which also avoids a division by zero.
  // `slot` must lie in 0..slots-1.
  if (total > 0) {
    slotFraction_[static_cast<size_t>(slot)] =
        std::clamp(static_cast<double>(current) / static_cast<double>(total), 0.0, 1.0);
  }
  // Plain lines are left to FrameDone.
  if (style_ == ProgressStyle::BAR) {
    ShowLocked();
  }
}

void ProgressMeter::FrameDone(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The share returns to 0 in the same locked step that counts the frame; otherwise FractionLocked
  // would count it twice.
  slotFraction_[static_cast<size_t>(slot)] = 0.0;
  ++done_;
  ShowLocked();
}

void ProgressMeter::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (style_ == ProgressStyle::BAR) {
    // One column stays free, since a full line may wrap and a carriage return could not get back
    // to its start.
    Redraw(err_, text.substr(0, static_cast<size_t>(std::max(0, columns_ - 1))), &noteWidth_);
  } else if (style_ == ProgressStyle::LINES) {
    err_ << PREFIX << text << "\n" << std::flush;
  }
}

void ProgressMeter::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (style_ == ProgressStyle::BAR) {
    Clear(err_, &noteWidth_);
  }
}

void ProgressMeter::Finish(const std::string& wrote) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call, or one after Abandon, prints nothing.
  if (finished_) {
    return;
  }
  finished_ = true;
  if (style_ == ProgressStyle::NONE) {
    return;
  }
  const double elapsed = clock_() - start_;
  if (style_ == ProgressStyle::BAR) {
    Clear(err_, &lastWidth_);
    if (wrote.empty()) {
      return;
    }
  }
  // When the job stopped early, done_ is below frames_ and LineText gives the rate so far instead
  // of the total time.
  err_ << LineText(done_, frames_, FractionLocked(), elapsed)
       << (wrote.empty() ? std::string() : "; wrote " + wrote) << "\n"
       << std::flush;
}

void ProgressMeter::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (style_ == ProgressStyle::BAR && !finished_) {
    Clear(err_, &lastWidth_);
  }
  finished_ = true;
}

std::string ProgressMeter::BarText(int64_t done, int64_t frames, double fraction, double elapsed,
                                   int columns) {
  // A job of 0 frames shows as 100%.
  double share = frames > 0 ? std::clamp(fraction / static_cast<double>(frames), 0.0, 1.0) : 1.0;
  const std::string count = std::to_string(done) + "/" + std::to_string(frames) + " frames";
  const std::string rates = Rates(done, frames, fraction, elapsed);
  std::string percent = Format("%3.0f%%", share * 100.0);
  const size_t room = static_cast<size_t>(std::max(1, columns - 1));
  // "NNN% [====>     ] counts  rates", the bar taking what the line leaves, 10 to 40 cells;
  // on a narrow terminal the rates go first, then the counts, then the bar shrinks.
  for (const std::string& counts : {count + "  " + rates, count, std::string()}) {
    // The 3 is the space and the two brackets, the 1 the space before the counts. At 30 of 60
    // frames after 2 s, 80 columns give fixed = 4 + 3 + 33 = 40, room = 79 and a bar of 39 cells.
    // With 40 columns the rates are dropped, leaving fixed = 20 and 19 cells.
    const size_t fixed = percent.size() + 3 + (counts.empty() ? 0 : counts.size() + 1);
    const int cells = std::clamp(static_cast<int>(room) - static_cast<int>(fixed), 10, 40);
    if (fixed + static_cast<size_t>(cells) > room && !counts.empty()) {
      continue;
    }
    auto filled = static_cast<int>(share * cells);
    std::string bar(static_cast<size_t>(filled), '=');
    // The head takes one of the unfilled cells, so a full bar has none.
    if (filled < cells) {
      bar += '>';
      bar += std::string(static_cast<size_t>(cells - filled - 1), ' ');
    }
    std::string text = percent + " [" + bar + "]" + (counts.empty() ? "" : " " + counts);
    // Without counts the bar keeps its 10 cells, and a line that is still too wide is cut here.
    return text.substr(0, room);
  }
  return percent.substr(0, room);
}

std::string ProgressMeter::LineText(int64_t done, int64_t frames, double fraction, double elapsed) {
  const std::string count =
      std::string(PREFIX) + std::to_string(done) + " of " + std::to_string(frames) + " frames";
  if (done >= frames) {
    return count + " in " + Format("%.1f s", elapsed) +
           (elapsed > 0.0 ? Format(", %.1f fps", static_cast<double>(done) / elapsed) : "");
  }
  return count + ", " + Rates(done, frames, fraction, elapsed);
}

double ProgressMeter::FractionLocked() const {
  return std::accumulate(slotFraction_.begin(), slotFraction_.end(), static_cast<double>(done_));
}

void ProgressMeter::ShowLocked() {
  if (style_ == ProgressStyle::NONE) {
    return;
  }
  double now = clock_();
  double interval = style_ == ProgressStyle::BAR ? BAR_INTERVAL : LINE_INTERVAL;
  // lastShown_ is negative until something is drawn, so the first bar appears at once. The
  // interval is shared by all slots, however many threads report.
  if (lastShown_ >= 0.0 && now - lastShown_ < interval) {
    return;
  }
  if (style_ == ProgressStyle::LINES &&
      ((lastShown_ < 0.0 && now - start_ < interval) || done_ >= frames_)) {
    return;  // no line in the first second, and the closing line is Finish's
  }
  lastShown_ = now;
  double elapsed = now - start_;
  if (style_ == ProgressStyle::BAR) {
    Redraw(err_, BarText(done_, frames_, FractionLocked(), elapsed, columns_), &lastWidth_);
  } else {
    err_ << LineText(done_, frames_, FractionLocked(), elapsed) << "\n" << std::flush;
  }
}

}  // namespace frame
