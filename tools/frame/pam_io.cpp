/*
 * Parses Netpbm headers and samples, and converts RGBA images to and from PAM bytes.
 * ReadNetpbmHeader checks the magic number, takes the PAM lines or the bare numbers of the other
 * kinds, and then applies the same limits to both. ReadNetpbmSamples relies on those limits and on
 * the data offset found there, so it must get the header read from the same bytes. DecodePam runs
 * both and adds its stricter rules between them. Faults go through a callback that has to throw,
 * because the code after each call assumes the check held.
 */
#include "tools/frame/pam_io.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "tools/frame/errors.h"

namespace frame {
namespace {

// The line feed is left out because header lines are already split at it; the carriage return is
// in, so lines ending in CR LF read the same.
constexpr std::string_view BLANKS = " \t\r";

bool IsSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  // Text of blanks alone gives npos here, which the minimum turns into the full length, leaving an
  // empty view.
  text.remove_prefix(std::min(text.find_first_not_of(BLANKS), text.size()));
  return text.substr(0, text.find_last_not_of(BLANKS) + 1);  // npos + 1: none left
}

// Reads the numbers of a P2, P3, P5 or P6 header and of plain samples.
class NumberReader {
 public:
  // Bytes and callback are held by reference, so both must outlive the reader.
  NumberReader(const std::vector<uint8_t>& bytes, size_t position, const NetpbmFail& fail)
      : bytes_(bytes), position_(position), fail_(fail) {}

  size_t Position() const { return position_; }
  bool AtEnd() const { return position_ >= bytes_.size(); }

  // A decimal number after white space and comments ('#' to the end of the line).
  uint32_t Number(const char* what) {
    SkipSpace();
    const char* start = reinterpret_cast<const char*>(bytes_.data()) + position_;
    uint32_t value = 0;
    // from_chars takes no sign for an unsigned type, so "-1" stops at its start and is reported as
    // not a number.
    const std::from_chars_result read =
        std::from_chars(start, reinterpret_cast<const char*>(bytes_.data()) + bytes_.size(), value);
    // Tested on its own because an overflow still moves the end pointer past the digits and leaves
    // the value at 0, which the next check would let through.
    if (read.ec == std::errc::result_out_of_range) {
      fail_(std::string("the ") + what + " is too large");
    }
    if (read.ptr == start) {
      fail_(std::string("the ") + what + (AtEnd() ? " is missing" : " is not a number"));
    }
    position_ += static_cast<size_t>(read.ptr - start);
    return value;
  }

 private:
  void SkipSpace() {
    // A comment is skipped up to its line feed, which the next turn takes as white space. Without
    // a line feed it runs to the end of the data.
    while (!AtEnd() && (bytes_[position_] == '#' || IsSpace(bytes_[position_]))) {
      const auto here = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
      position_ = static_cast<size_t>(
          (*here == '#' ? std::find(here, bytes_.end(), '\n') : here + 1) - bytes_.begin());
    }
  }

  const std::vector<uint8_t>& bytes_;
  size_t position_;
  const NetpbmFail& fail_;
};

// The fields of a PAM header that are numbers, in the order their absence is reported.
constexpr const char* PAM_NUMBERS[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};

void SetOnce(uint32_t& field, bool& seen, std::string_view key, std::string_view value,
             const NetpbmFail& fail) {
  // Checked before parsing, so that a repeated line cannot overwrite the first value.
  if (seen) {
    fail("the PAM header gives " + std::string(key) + " twice");
  }
  const std::from_chars_result read =
      std::from_chars(value.data(), value.data() + value.size(), field);
  // Nine digits reach at most 999999999, which fits 32 bits, so overflow needs no check of its
  // own. Leading zeros count towards the nine. A value such as "12 34" fails because parsing stops
  // at the blank.
  if (value.empty() || value.size() > 9 || read.ptr != value.data() + value.size()) {
    fail("the " + std::string(key) + " \"" + std::string(value) + "\" is not a number");
  }
  seen = true;
}

// The lines of a PAM header after its P7 line, up to ENDHDR.
void ReadPam(const std::vector<uint8_t>& bytes, NetpbmHeader& header, const NetpbmFail& fail) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Must stay in the order of PAM_NUMBERS, since an index found there picks both the field and its
  // flag here. DEPTH fills channels.
  uint32_t* const fields[] = {&header.width, &header.height, &header.channels, &header.maxval};
  bool seen[std::size(PAM_NUMBERS)] = {};
  // Starts after P, 7 and one white space byte, which the caller has checked are there. After "P7"
  // with CR LF, the leftover line feed reads as an empty line.
  for (size_t position = 3;;) {
    const size_t end = text.find('\n', position);
    // An ENDHDR that is not followed by a line feed also ends here.
    if (end == std::string_view::npos) {
      fail("the header has no ENDHDR line");
    }
    const std::string_view line = Trim(text.substr(position, end - position));
    position = end + 1;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // "WIDTH 640" splits into "WIDTH" and "640"; a line without blanks is all key, with an empty
    // value.
    const std::string_view key = line.substr(0, std::min(line.find_first_of(BLANKS), line.size()));
    const std::string_view value = Trim(line.substr(key.size()));
    if (key == "ENDHDR") {
      // The data begins right after the line feed of ENDHDR, even if its first bytes look like
      // white space.
      header.dataStart = position;
      break;
    }
    const auto* number = std::find(std::begin(PAM_NUMBERS), std::end(PAM_NUMBERS), key);
    if (number != std::end(PAM_NUMBERS)) {
      const auto k = static_cast<size_t>(number - std::begin(PAM_NUMBERS));
      SetOnce(*fields[k], seen[k], key, value, fail);
    } else if (key == "TUPLTYPE") {
      // Two lines "RGB" and "ALPHA" become "RGB ALPHA", which DecodePam does not accept as
      // RGB_ALPHA.
      header.tupleType += (header.tupleType.empty() ? "" : " ") + std::string(value);
    } else {
      fail("unknown header line \"" + std::string(key) + "\"");
    }
  }
  for (size_t k = 0; k < std::size(PAM_NUMBERS); ++k) {
    if (!seen[k]) {
      fail(std::string("the PAM header has no ") + PAM_NUMBERS[k] + " line");
    }
  }
}

}  // namespace

NetpbmHeader ReadNetpbmHeader(const std::vector<uint8_t>& bytes, std::string_view source,
                              const NetpbmFail& fail) {
  NetpbmHeader header;
  // The length test guards the reads of bytes 1 and 2 and the start position in ReadPam.
  if (bytes.size() < 3 || bytes[0] != 'P' || !IsSpace(bytes[2])) {
    fail("no Netpbm magic number");
  }
  header.kind = static_cast<char>(bytes[1]);
  if (header.kind == '7') {
    ReadPam(bytes, header, fail);
  } else if (header.kind == '2' || header.kind == '3' || header.kind == '5' || header.kind == '6') {
    // Starts on the white space after the magic number, which the first Number call skips.
    NumberReader reader(bytes, 2, fail);
    header.width = reader.Number("width");
    header.height = reader.Number("height");
    header.maxval = reader.Number("MAXVAL");
    header.channels = header.kind == '3' || header.kind == '6' ? 3u : 1u;
    // Exactly one white space byte separates MAXVAL from the data. Skipping more would swallow
    // binary samples whose values happen to look like blanks or '#'.
    if (reader.AtEnd() || !IsSpace(bytes[reader.Position()])) {
      fail("no white space after MAXVAL");
    }
    header.dataStart = reader.Position() + 1;
  } else {
    fail(std::string("unknown magic number P") + header.kind);
  }
  // Sides of at least 1, with at least one channel, also keep the sample count above zero, so that
  // 2 * count - 1 in ReadNetpbmSamples cannot wrap.
  if (header.width < 1 || header.height < 1 || header.width > uint32_t{MAX_IMAGE_SIDE} ||
      header.height > uint32_t{MAX_IMAGE_SIDE}) {
    FailFile(source, "a Netpbm image of " + std::to_string(header.width) + "x" +
                         std::to_string(header.height) + " (sides from 1 to " +
                         std::to_string(MAX_IMAGE_SIDE) + " are read)");
  }
  if (header.channels < 1 || header.channels > 4) {
    fail("DEPTH " + std::to_string(header.channels) + " (1 to 4 channels are read)");
  }
  // The upper limit lets every sample fit in two bytes and in uint16_t.
  if (header.maxval < 1 || header.maxval > 65535) {
    fail("MAXVAL " + std::to_string(header.maxval) + " (1 to 65535 are read)");
  }
  return header;
}

std::vector<uint16_t> ReadNetpbmSamples(const std::vector<uint8_t>& bytes,
                                        const NetpbmHeader& header, const NetpbmFail& fail) {
  // Starting from size_t makes the whole product size_t instead of uint32_t.
  const size_t count = size_t{header.width} * header.height * header.channels;
  // The minimum gives 0, not a wrapped difference, if the data start lies past the end.
  const size_t available = bytes.size() - std::min(bytes.size(), header.dataStart);
  const bool plain = header.kind == '2' || header.kind == '3';
  const size_t sampleBytes = header.maxval > 255 ? 2u : 1u;
  // A plain sample takes at least a digit and a separator.
  const size_t needed = plain ? 2 * count - 1 : count * sampleBytes;
  // A PAM must match exactly, so a 2x1 RGBA image at MAXVAL 255 needs 8 bytes, no more. The other
  // kinds may have bytes left over.
  if (header.kind == '7' && available != needed) {
    fail("the PAM data is " + std::to_string(available) + " bytes where the header needs " +
         std::to_string(needed));
  }
  if (available < needed) {
    fail("the file ends early");
  }
  std::vector<uint16_t> samples(count);
  NumberReader reader(bytes, header.dataStart, fail);
  const uint8_t* data = bytes.data() + header.dataStart;
  for (size_t i = 0; i < count; ++i) {
    // Big-endian pairs: bytes 1 and 44 give 300. The reader advances only for plain files.
    const uint32_t sample = plain              ? reader.Number("sample")
                            : sampleBytes == 2 ? (uint32_t{data[2 * i]} << 8) | data[2 * i + 1]
                                               : data[i];
    // This also keeps the cast below from losing bits, as MAXVAL is at most 65535.
    if (sample > header.maxval) {
      fail("sample " + std::to_string(i) + " is " + std::to_string(sample) + ", above MAXVAL " +
           std::to_string(header.maxval));
    }
    samples[i] = static_cast<uint16_t>(sample);
  }
  return samples;
}

std::vector<uint8_t> EncodePam(const Image& image) {
  std::string header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                       std::to_string(image.height) + "\nDEPTH 4\nMAXVAL " +
                       std::to_string(MaxSample(image.depth)) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  size_t sampleBytes = image.depth == 16 ? 2u : 1u;
  const size_t samples = image.PixelCount() * 4u;
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.reserve(header.size() + samples * sampleBytes);
  for (size_t i = 0; i < samples; ++i) {
    // Four samples a pixel: i = 6 is channel 2 of pixel 1.
    const uint16_t sample = image.Sample(i / 4u, static_cast<int>(i % 4u));
    // High byte first, so 32768 is written as 128, 0.
    if (sampleBytes == 2) {
      bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    bytes.push_back(static_cast<uint8_t>(sample & 0xFFu));
  }
  return bytes;
}

Image DecodePam(const std::vector<uint8_t>& bytes, int depth, std::string_view source) {
  // Tested before the header is read, so that a P6 file is refused for its kind and not for a
  // missing TUPLTYPE.
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '7') {
    FailFile(source, "not a PAM file (it does not start with P7)");
  }
  const NetpbmFail fail = [source](const std::string& problem) { FailFile(source, problem); };
  const NetpbmHeader header = ReadNetpbmHeader(bytes, source, fail);
  if (header.tupleType.empty()) {
    fail("the PAM header has no TUPLTYPE line");
  }
  if (header.channels != 4) {
    fail("DEPTH " + std::to_string(header.channels) + " is not 4 (R, G, B, A)");
  }
  if (header.tupleType != "RGB_ALPHA") {
    fail("TUPLTYPE \"" + header.tupleType + "\" is not RGB_ALPHA");
  }
  if (depth == 0) {
    // Any MAXVAL other than the 16-bit one picks 8, so a file with 65535 goes on to fail the check
    // below.
    depth = header.maxval == MaxSample(16) ? 16 : 8;
  }
  if (header.maxval != MaxSample(depth)) {
    fail("MAXVAL " + std::to_string(header.maxval) + " does not match --depth " +
         std::to_string(depth) + " (which needs MAXVAL " + std::to_string(MaxSample(depth)) + ")");
  }
  // The samples are read last, once the header has passed every check.
  return ImageFromRgba(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height),
                       depth, ReadNetpbmSamples(bytes, header, fail));
}

}  // namespace frame
