// Image sequences: the files on disk that match a pattern with one frame-number field.
#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <system_error>

#include "tools/frame/errors.h"
#include "tools/frame/file_system.h"
#include "tools/frame/frame_name.h"
#include "tools/media/media.h"
#include "tools/media/still_io.h"

namespace media {
namespace {

constexpr const char* WHAT = "--input";

// Writes % as %% and # as %#, so that literal characters of a file name are not taken for a
// frame-number field in the pattern that PaddingHint suggests: "50%_" becomes "50%%_".
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c == '%' ? "%%" : c == '#' ? "%#" : std::string(1, c);
  }
  return escaped;
}

// Why a file that looks like a frame of `name` (its number written with other padding) is not
// one, with a pattern that matches it; "" when no file looks like one.
std::string PaddingHint(const frame::FrameName& name, const std::string& folder,
                        const std::vector<std::string>& files) {
  // The first file that fits gives the hint; the rest are not looked at.
  for (const std::string& file : files) {
    const std::string path = folder + file;
    // Being longer than prefix and suffix together leaves a field of at least one character and
    // keeps the two from overlapping.
    if (path.size() <= name.prefix.size() + name.suffix.size() ||
        path.compare(0, name.prefix.size(), name.prefix) != 0 ||
        path.compare(path.size() - name.suffix.size(), name.suffix.size(), name.suffix) != 0) {
      continue;
    }
    const std::string field =
        path.substr(name.prefix.size(), path.size() - name.prefix.size() - name.suffix.size());
    // Leading spaces are allowed, as %4d writes them; after them only digits may follow. Ten
    // characters are enough for the largest 32-bit number, and from_chars below turns away
    // ten-digit numbers beyond it.
    const size_t digits = field.find_first_not_of(' ');
    if (digits == std::string::npos || field.size() > 10 ||
        field.find_first_not_of("0123456789", digits) != std::string::npos) {
      continue;
    }
    int32_t number = 0;  // a number beyond 32 bits is no frame of any pattern
    const char* end = field.data() + field.size();
    const auto [stop, problem] = std::from_chars(field.data() + digits, end, number);
    if (problem != std::errc() || stop != end) {
      continue;
    }
    // The width counts the padding too: "  12" suggests %4d, "0012" suggests %04d, and "12" or a
    // lone "0" suggests %d.
    const int width = static_cast<int>(field.size());
    const std::string fit = digits > 0 ? "%" + std::to_string(width) + "d"
                            : field.size() > 1 && field[0] == '0'
                                ? "%0" + std::to_string(width) + "d"
                                : "%d";
    // With prefix and suffix cleared, FormatFrameName gives the number alone as the user's pattern
    // writes it: for %04d and a file numbered 12, the message shows "0012".
    frame::FrameName asked = name;
    asked.prefix.clear();
    asked.suffix.clear();
    return "; " + file + " is not one: the pattern writes its number as \"" +
           frame::FormatFrameName(asked, number) +
           "\" (%d without padding, %4d padded with spaces, " + "%04d with zeros), and \"" +
           Escaped(name.prefix) + fit + Escaped(name.suffix) + "\" matches it";
  }
  return std::string();
}

// Collects the numbers in a set, so they come out ascending and without duplicates. `hint` is
// written only when the result is empty.
std::set<int32_t> FindFrameNumbers(const frame::FrameName& name, const std::string& pattern,
                                   std::string* hint) {
  // The folder keeps its closing slash, so that folder + file has the same form as the pattern:
  // "shots/f_" gives "shots/". Without a slash it is empty.
  size_t slash = name.prefix.find_last_of('/');
  // Only one folder is listed, so a field such as the one in "take%d/a.png" could not be searched.
  if (name.suffix.find('/') != std::string::npos) {
    throw frame::UsageError(
        std::string(WHAT) + ": \"" + pattern +
        "\" has its frame number field in a folder name; it belongs in the file name");
  }
  std::string folder = slash == std::string::npos ? "" : name.prefix.substr(0, slash + 1);
  std::set<int32_t> numbers;
  std::vector<std::string> files;
  std::string problem;
  if (!frame::Files().listFolder(folder, &files, &problem)) {
    throw frame::UsageError(std::string(WHAT) + ": cannot read the folder of \"" + pattern +
                            "\": " + problem);
  }
  for (const std::string& file : files) {
    int32_t number = 0;
    // Files that do not match are skipped silently, so other files may share the folder.
    if (frame::MatchFrameName(name, folder + file, &number)) {
      numbers.insert(number);
    }
  }
  if (numbers.empty()) {
    *hint = PaddingHint(name, folder, files);
  }
  return numbers;
}

class SequenceSource final : public frame::FrameSource {
 public:
  // info_ is declared before firstFrame_ and so is copied before firstFrame is moved from;
  // swapping the two members would break this.
  SequenceSource(frame::FrameName name, int32_t first, DecodedStill firstFrame,
                 frame::DecodeCheck check)
      : name_(std::move(name)),
        first_(first),
        check_(std::move(check)),
        info_(firstFrame.info),
        firstFrame_(std::move(firstFrame)) {}

  const frame::FootageInfo& Info() const override { return info_; }

  frame::Image ReadFrame(int64_t index, int depth) override {
    // A width above zero means that the frame decoded at opening is still held. It is given out
    // once and then released; a later request for index 0 reads the file again.
    if (index == 0 && firstFrame_.pixels.width > 0) {
      frame::Image frame = ConvertToDepth(firstFrame_.pixels, depth);
      Tally(firstFrame_.clamped);
      firstFrame_ = DecodedStill{};
      return frame;
    }
    // Asking for any other frame also frees the held one, so its pixels do not stay in memory for
    // the rest of the run.
    firstFrame_ = DecodedStill{};
    std::string path = frame::FormatFrameName(name_, static_cast<int32_t>(FrameNumber(index)));
    DecodedStill still;
    // The pattern was accepted at opening, so a frame that cannot be read now is reported as a
    // failure of the run.
    try {
      still = ReadStill(path, check_);
    } catch (const frame::UsageError& error) {
      throw frame::RunError(error.what());
    }
    // Every frame must have the size that Info() announced from the first one. The check comes
    // before Tally, so a refused frame adds nothing to the remarks.
    if (still.info.width != info_.width || still.info.height != info_.height) {
      throw frame::RunError(path + " is " + std::to_string(still.info.width) + "x" +
                            std::to_string(still.info.height) + "; the sequence's first frame is " +
                            std::to_string(info_.width) + "x" + std::to_string(info_.height));
    }
    Tally(still.clamped);
    return ConvertToDepth(still.pixels, depth);
  }

  // Covers only the frames given out so far, so it is complete only after the last read.
  std::vector<std::string> Remarks() const override {
    std::lock_guard<std::mutex> lock(tallyMutex_);
    return ClampRemarks(info_.path, clamped_);
  }

  // Widened before adding, so the sum cannot overflow 32 bits. For an index below frameCount it is
  // at most the last number found, and ReadFrame can cast it back.
  int64_t FrameNumber(int64_t index) const override { return int64_t{first_} + index; }

 private:
  frame::FrameName name_;
  int32_t first_;
  frame::DecodeCheck check_;
  frame::FootageInfo info_;
  DecodedStill firstFrame_;  // read when opened; given out once
  mutable std::mutex tallyMutex_;
  ClampTally clamped_;  // over the frames read

  // The lock guards clamped_ alone, against a Remarks call at the same time; firstFrame_ is not
  // under it.
  void Tally(const ClampTally& frame) {
    std::lock_guard<std::mutex> lock(tallyMutex_);
    clamped_.Add(frame);
  }
};

}  // namespace

bool IsSequencePattern(const std::string& path) {
  if (!IsStillName(path)) {
    return false;
  }
  // A malformed field means "not a pattern" here, while OpenSequence lets the same error reach the
  // user.
  try {
    return frame::ParseFrameName(path, WHAT).hasField;
  } catch (const frame::UsageError&) {
    return false;
  }
}

// Checks the pattern, finds the files, refuses gaps, and only then decodes a frame, so mistakes in
// naming are reported before any pixels are read.
std::unique_ptr<frame::FrameSource> OpenSequence(const std::string& pattern,
                                                 const frame::DecodeCheck& check) {
  frame::FrameName name = frame::ParseFrameName(pattern, WHAT);
  if (!name.hasField || !IsStillName(pattern)) {
    throw frame::UsageError(std::string(WHAT) + ": \"" + pattern +
                            "\" is not an image sequence pattern (a still name with %04d or ####)");
  }
  std::string hint;
  std::set<int32_t> numbers = FindFrameNumbers(name, pattern, &hint);
  if (numbers.empty()) {
    throw frame::UsageError(std::string(WHAT) + ": no files match \"" + pattern + "\"" + hint);
  }
  int32_t first = *numbers.begin();
  int32_t last = *numbers.rbegin();
  // Finds the first number whose successor is not the next one: for 1, 2, 5 it stops at 2 and the
  // message names frame 3. A larger number always follows, so number + 1 cannot overflow.
  const auto gap =
      std::adjacent_find(numbers.begin(), numbers.end(),
                         [](int32_t number, int32_t next) { return next != number + 1; });
  if (gap != numbers.end()) {
    throw frame::UsageError(std::string(WHAT) + ": \"" + pattern +
                            "\" has a gap: " + frame::FormatFrameName(name, *gap + 1) +
                            " is missing (the files found run from " +
                            frame::FormatFrameName(name, first) + " to " +
                            frame::FormatFrameName(name, last) + ")");
  }
  // Decoding the first frame now gives the sequence its size and reports an unreadable file at
  // opening; SequenceSource keeps the pixels to save a second read.
  DecodedStill firstFrame = ReadStill(frame::FormatFrameName(name, first), check);
  firstFrame.info.kind = frame::FootageInfo::SEQUENCE;
  // With gaps ruled out, the span equals the number of files: 10 to 14 gives 5. It is computed in
  // 64 bits because the span may exceed 32.
  firstFrame.info.frameCount = int64_t{last} - int64_t{first} + 1;
  firstFrame.info.path = pattern;
  return std::make_unique<SequenceSource>(std::move(name), first, std::move(firstFrame), check);
}

}  // namespace media
