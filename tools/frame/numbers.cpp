/*
 * Turns option text into numbers in integer arithmetic throughout, except in ParseDouble. Small
 * readers such as ReadDigits, ReadPair and ReadDecimal check the form of the text and return an
 * empty result when it is wrong; the parsers above them turn that into FailValue, which throws, so
 * the lines after such a call may rely on the value being there. Decimals are kept as digits and a
 * power of ten, so that scaling to fixed point, time units or frames rounds just once. Composite
 * forms are cut at a separator and their pieces go to the simple parsers, as ParseSliderSetting
 * does with ParseKeyTime and ParseFixed.
 */
#include "tools/frame/numbers.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "tools/frame/image.h"

namespace frame {
namespace {

// Decimal digits only, at least one.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An optional sign, then digits.
bool IsWholeNumber(std::string_view text) {
  const bool hasSign = !text.empty() && (text.front() == '-' || text.front() == '+');
  // A lone sign fails here, because AllDigits refuses the empty rest.
  return AllDigits(hasSign ? text.substr(1) : text);
}

// The whole of `text` as a T, by std::from_chars in `base`; false when it holds anything else or
// the value does not fit T.
template <typename T>
bool ReadWhole(std::string_view text, T* value, int base = 10) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value, base);
  // from_chars is content with a leading part, so "12abc" reads as 12 with `stop` at the "a"; the
  // comparison with `end` refuses it.
  return error == std::errc() && stop == end;
}

// Digits only as a number, UINT64_MAX when it is larger; empty for any other text.
std::optional<uint64_t> ReadDigits(std::string_view text) {
  if (!AllDigits(text)) {
    return std::nullopt;
  }
  // Starting from the maximum makes an oversized number saturate, so that the callers' own upper
  // limits reject it without a separate overflow case.
  uint64_t value = UINT64_MAX;
  std::from_chars(text.data(), text.data() + text.size(), value);  // leaves it when out of range
  return value;
}

// Two runs of digits around `separator` ("1920x1080", "30000/1001"), by ReadDigits; empty when
// the text is not that.
std::optional<std::pair<uint64_t, uint64_t>> ReadPair(std::string_view text, char separator) {
  // The first separator splits the text. A second one lands in the right half, where ReadDigits
  // refuses it, so "1x2x3" gives nothing.
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<uint64_t> first = ReadDigits(text.substr(0, at));
  const std::optional<uint64_t> second = ReadDigits(text.substr(at + 1));
  if (!first || !second) {
    return std::nullopt;
  }
  return std::make_pair(*first, *second);
}

// A decimal as written: an optional sign, digits, and an optional point with more digits, at
// least one digit in all ("2.5", "-.5", "3."). Empty when the text is not one.
struct DecimalText {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
};

std::optional<DecimalText> ReadDecimal(std::string_view text) {
  DecimalText decimal;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    decimal.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  // Without a point, `point` is npos and the whole text is taken.
  decimal.whole = text.substr(0, point);
  decimal.fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // AllDigits refuses empty text, so an empty side has to be let through separately, but not both
  // at once. A second point ends up in `fraction` and fails there as a non-digit.
  const bool wellFormed = (!decimal.whole.empty() || !decimal.fraction.empty()) &&
                          (decimal.whole.empty() || AllDigits(decimal.whole)) &&
                          (decimal.fraction.empty() || AllDigits(decimal.fraction));
  if (!wellFormed) {
    return std::nullopt;
  }
  return decimal;
}

// Unsigned 128-bit arithmetic for products of decimals and time scales, which can exceed 64 bits.
__extension__ typedef unsigned __int128 Wide;

// Callers pass at most 18 places. 10^18 is below 2^60, which leaves room in 128 bits for the
// 32-bit scales and the doubling that the rounding formulas multiply in.
Wide PowerOfTen(uint32_t places) {
  Wide power = 1;
  for (uint32_t i = 0; i < places; ++i) {
    power *= 10u;
  }
  return power;
}

// floor(0.d1d2...dn x 65536), exactly. Every multiple of 1/65536 has at most 16 decimal places,
// so the digits after the 16th cannot change it.
uint64_t FractionTimes65536(std::string_view fraction) {
  // Cutting and then padding on the right gives exactly 16 digits: "5" becomes 5000000000000000,
  // and that times 65536 over 10^16 is 32768. An empty fraction becomes all zeros and gives 0. The
  // product can need 70 bits, hence Wide.
  std::string places(fraction.substr(0, 16));
  places.resize(16, '0');
  return static_cast<uint64_t>(Wide{*ReadDigits(places)} * 65536u / PowerOfTen(16));
}

// A decimal read exactly: digits / 10^places, with at most 18 significant digits and 18 places.
struct ExactDecimal {
  bool negative = false;
  uint64_t digits = 0;
  uint32_t places = 0;
};

// `shown` is the text that an error message quotes (the option's whole value).
ExactDecimal ParseExactDecimal(std::string_view text, std::string_view what, std::string_view shown,
                               const std::string& problem) {
  const std::optional<DecimalText> written = ReadDecimal(text);
  if (!written) {
    FailValue(what, shown, problem);
  }
  const std::string_view fraction = written->fraction;
  const std::string digits = std::string(written->whole) + std::string(fraction);
  // Leading zeros do not count toward the 18: "0.05" has the digits "005", one of them
  // significant, and 2 places. The fraction's length is limited on its own because it becomes the
  // exponent given to PowerOfTen.
  const size_t first = digits.find_first_not_of('0');
  if ((first != std::string::npos && digits.size() - first > 18) || fraction.size() > 18) {
    FailValue(what, shown, "has more digits than this tool reads (18)");
  }
  // At most 18 significant digits: they fit.
  return ExactDecimal{written->negative, *ReadDigits(digits),
                      static_cast<uint32_t>(fraction.size())};
}

PF_Fixed ParseRawFixed(std::string_view text, std::string_view what) {
  // ParseFixed has already seen the two characters of the prefix, so the substr stays in range. Up
  // to 8 hex digits fit 32 bits, so ReadWhole can fail only on a character that is no hex digit, a
  // sign included.
  std::string_view hex = text.substr(2);
  uint32_t pattern = 0;
  if (hex.empty() || hex.size() > 8 || !ReadWhole(hex, &pattern, 16)) {
    FailValue(what, text, "is not raw 16.16 fixed point (0x and 1 to 8 hex digits)");
  }
  return static_cast<PF_Fixed>(pattern);  // the 32-bit pattern, two's complement
}

PF_Fixed ParseDecimalFixed(std::string_view text, std::string_view what) {
  const std::optional<DecimalText> decimal = ReadDecimal(text);
  if (!decimal) {
    FailValue(what, text,
              "is not a number (a decimal such as 2.5, or raw fixed point such as 0x28000)");
  }
  // The sign is kept apart because the whole part of "-0.5" is 0 and could not carry it; the range
  // is therefore tested on the magnitude.
  const bool negative = decimal->negative;
  // The most negative 16.16 value is -32768.0; the largest is 32767.99998...
  const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  const uint64_t whole = decimal->whole.empty() ? 0 : *ReadDigits(decimal->whole);
  // The whole part is tested before the shift, since a huge one would lose its top bits in `whole
  // << 16` and might then pass the limit. For "2.5" the sum is 131072 + 32768 = 163840. For
  // "-32768.5" the whole part passes, and the fraction then pushes the sum over the limit.
  const uint64_t magnitude =
      whole > (limit >> 16) ? UINT64_MAX : (whole << 16) + FractionTimes65536(decimal->fraction);
  if (magnitude > limit) {
    FailValue(what, text, "is outside the 16.16 fixed-point range (-32768 to 32767.99998)");
  }
  // Negated in 64 bits, because the magnitude 0x80000000 of -32768 has no positive 32-bit
  // counterpart.
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<PF_Fixed>(value);
}

struct NamedRate {
  const char* name;
  FrameRate rate;
};
// Matched by exact text before any decimal is read; as a plain decimal, 23.976 would come out as
// 2997/125.
constexpr NamedRate NAMED_RATES[] = {
    {"23.976", {24000, 1001}}, {"29.97", {30000, 1001}}, {"59.94", {60000, 1001}}};

}  // namespace

// The pieces are views into the caller's text and must not outlive it. What follows the last
// separator is added after the loop, so there is at least one piece and callers may use the first
// without a test.
std::vector<std::string_view> SplitText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t end = text.find(separator); end != std::string_view::npos;
       end = text.find(separator)) {
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  pieces.push_back(text);
  return pieces;
}

PF_Fixed ParseFixed(std::string_view text, std::string_view what) {
  // A signed form such as "-0x10" does not match and goes to the decimal reader, which refuses the
  // "x".
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseRawFixed(text, what);
  }
  return ParseDecimalFixed(text, what);
}

int32_t ParseInt32(std::string_view text, std::string_view what) {
  // Tested apart from the range so that the two faults get different messages; it also makes sure
  // that front() below has a character to read.
  if (!IsWholeNumber(text)) {
    FailValue(what, text, "is not a whole number");
  }
  // from_chars takes a minus sign but no plus sign.
  int32_t value = 0;
  if (!ReadWhole(text.front() == '+' ? text.substr(1) : text, &value)) {
    FailValue(what, text, "is outside the 32-bit range");
  }
  return value;
}

uint32_t ParseUInt32(std::string_view text, std::string_view what) {
  const std::optional<uint64_t> value = ReadDigits(text);
  if (!value) {
    FailValue(what, text, "is not a whole number of 0 or more");
  }
  // A number too large even for 64 bits arrives as UINT64_MAX and so gets the range message too.
  if (*value > UINT32_MAX) {
    FailValue(what, text, "is outside the unsigned 32-bit range");
  }
  return static_cast<uint32_t>(*value);
}

double ParseDouble(std::string_view text, std::string_view what) {
  double value = 0.0;
#ifdef __EMSCRIPTEN__
  // Emscripten's C++ library has no floating-point from_chars: strtod without the forms that
  // from_chars refuses (blanks, a plus sign, hexadecimal).
  const std::string copy(text);
  // Stays null when strtod is not run, so a refused form fails the comparison with the end of the
  // copy.
  char* stop = nullptr;
  if (!copy.empty() && copy.find_first_of(" \t\n\v\f\r+xX") == std::string::npos) {
    value = std::strtod(copy.c_str(), &stop);
  }
  if (stop != copy.c_str() + copy.size() || copy.empty()) {
    FailValue(what, text, "is not a number");
  }
#else
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    FailValue(what, text, "is not a number");
  }
#endif
  return value;
}

int32_t ParseKeyTime(std::string_view text, std::string_view what, uint32_t timeScale) {
  constexpr const char* NOT_A_TIME =
      "is not a time (host time units such as 45, or seconds such as 1.5s)";
  // The final "s" alone decides the unit, so "1.5" without it is refused instead of being taken as
  // seconds.
  if (text.empty() || text.back() != 's') {
    if (!IsWholeNumber(text)) {
      FailValue(what, text, NOT_A_TIME);
    }
    return ParseInt32(text, what);
  }
  ExactDecimal seconds = ParseExactDecimal(text.substr(0, text.size() - 1), what, text, NOT_A_TIME);
  // seconds x scale = digits x scale / 10^places, rounded to nearest, halves away from zero.
  Wide power = PowerOfTen(seconds.places);
  // Adding half the divisor before dividing rounds to nearest, and doubling both sides keeps that
  // half a whole number. 0.05s at 30 units per second is 1.5 units: (5 x 30 x 2 + 100) / 200 = 2.
  // The sign is put back afterwards, so -0.05s gives -2.
  Wide units = (Wide{seconds.digits} * timeScale * 2u + power) / (power * 2u);
  // Compared in 128 bits, before the value is narrowed; the negative side reaches one unit
  // further.
  if (units > (seconds.negative ? Wide{0x80000000u} : Wide{0x7FFFFFFFu})) {
    FailValue(what, text, "is outside the 32-bit range of host time units at this time scale");
  }
  auto magnitude = static_cast<int64_t>(units);
  return static_cast<int32_t>(seconds.negative ? -magnitude : magnitude);
}

FrameRate ParseFrameRate(std::string_view text, std::string_view what) {
  constexpr const char* NOT_A_RATE =
      "is not a frame rate (frames per second: 30, 30000/1001 or 23.976)";
  // The names that hosts and video tools give the 1001-based rates.
  for (const NamedRate& named : NAMED_RATES) {
    if (text == named.name) {
      return named.rate;
    }
  }
  uint64_t scale = 0;
  uint64_t step = 1;
  if (text.find('/') != std::string_view::npos) {
    const auto fraction = ReadPair(text, '/');
    constexpr uint64_t MAX_TERM = 1000000000000000000u;
    // The bound also turns away the saturated UINT64_MAX of ReadDigits, which gcd would otherwise
    // reduce as though it had been written.
    if (!fraction || fraction->first > MAX_TERM || fraction->second > MAX_TERM) {
      FailValue(what, text, NOT_A_RATE);
    }
    std::tie(scale, step) = *fraction;
  } else {
    ExactDecimal rate = ParseExactDecimal(text, what, text, NOT_A_RATE);
    if (rate.negative) {
      FailValue(what, text, NOT_A_RATE);
    }
    scale = rate.digits;
    step = static_cast<uint64_t>(PowerOfTen(rate.places));
  }
  // This has to precede the reduction: 0/0 would have a common divisor of 0, and the divisions by
  // it would fail.
  if (scale == 0 || step == 0) {
    FailValue(what, text, "is not a frame rate above 0");
  }
  // Reduced before the limits are applied, so a rate is judged by its lowest terms: "12.5" arrives
  // as 125/10 and becomes 25/2.
  uint64_t common = std::gcd(scale, step);
  scale /= common;
  step /= common;
  if (scale > 0xFFFFFFFFu || step > 0x7FFFFFFFu) {
    FailValue(what, text,
              "does not fit the host's time values (time scale up to 4294967295 units per second, "
              "time step up to 2147483647)");
  }
  return FrameRate{static_cast<uint32_t>(scale), static_cast<int32_t>(step)};
}

int64_t ParseDurationFrames(std::string_view text, std::string_view what, FrameRate rate,
                            int64_t maxFrames) {
  std::string_view number = text;
  if (!number.empty() && number.back() == 's') {
    number.remove_suffix(1);
  }
  ExactDecimal seconds =
      ParseExactDecimal(number, what, text, "is not a duration (seconds, such as 2 or 1.5)");
  if (seconds.negative) {
    FailValue(what, text, "is not a duration of 0 seconds or more");
  }
  // frames = seconds x scale / step = digits x scale / (10^places x step), halves up.
  Wide divisor = PowerOfTen(seconds.places) * static_cast<uint32_t>(rate.timeStep);
  // For 2 seconds at 30000/1001 this is (2 x 30000 x 2 + 1001) / 2002, which truncates to 60; the
  // exact value is about 59.94 frames.
  Wide frames = (Wide{seconds.digits} * rate.timeScale * 2u + divisor) / (divisor * 2u);
  if (frames < 1u) {
    FailValue(what, text, "is shorter than one frame at this frame rate");
  }
  if (frames > static_cast<uint64_t>(maxFrames)) {
    FailValue(what, text,
              "is more than " + std::to_string(maxFrames) + " frames at this frame rate");
  }
  return static_cast<int64_t>(frames);
}

SliderSetting ParseSliderSetting(std::string_view text, std::string_view what, uint32_t timeScale) {
  SliderSetting setting;
  // One colon anywhere selects the keyframe form, and then every piece between commas needs its
  // own.
  if (text.find(':') == std::string_view::npos) {
    setting.value = ParseFixed(text, what);
    return setting;
  }
  for (std::string_view key : SplitText(text, ',')) {
    size_t colon = key.find(':');
    if (colon == std::string_view::npos) {
      FailValue(what, key, "is not a keyframe (TIME:NUMBER)");
    }
    Keyframe keyframe{ParseKeyTime(key.substr(0, colon), what, timeScale),
                      ParseFixed(key.substr(colon + 1), what)};
    // Times are compared after conversion, so two texts that round to the same unit are refused as
    // well: 1s and 1.01s are both 30 at 30 units per second.
    if (!setting.keyframes.empty() && keyframe.time <= setting.keyframes.back().time) {
      FailValue(what, key, "does not come after the keyframe before it (times must increase)");
    }
    setting.keyframes.push_back(keyframe);
  }
  // There is a first key, because SplitText gave at least one piece and each piece either added a
  // key or threw.
  setting.value = setting.keyframes.front().value;
  return setting;
}

FrameSize ParseFrameSize(std::string_view text, std::string_view what) {
  const auto size = ReadPair(text, 'x');
  if (!size) {
    FailValue(what, text, "is not a size (WIDTHxHEIGHT, such as 1920x1080)");
  }
  const auto [width, height] = *size;
  // Tested while still 64 bits wide, so an oversized side cannot wrap into the allowed range in
  // the casts below.
  if (width < 1 || width > MAX_IMAGE_SIDE || height < 1 || height > MAX_IMAGE_SIDE) {
    FailValue(what, text, "is outside the sizes this tool renders (1 to 30000 on each side)");
  }
  return FrameSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

PF_RationalScale ParseRational(std::string_view text, std::string_view what) {
  // "/1" is added only when there is no slash, so "3" becomes "3/1" while "3/" still fails. The
  // joined string is a temporary, which is enough because ReadPair returns numbers and not views.
  const auto ratio =
      ReadPair(std::string(text) + (text.find('/') == std::string_view::npos ? "/1" : ""), '/');
  if (!ratio) {
    FailValue(what, text, "is not a ratio (N/D, such as 1/2)");
  }
  const auto [num, den] = *ratio;
  if (num < 1 || num > 0x7FFFFFFFu || den < 1 || den > 0xFFFFFFFFu) {
    FailValue(what, text, "is not a usable ratio (N from 1 to 2147483647, D from 1 to 4294967295)");
  }
  return PF_RationalScale{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

FrameRange ParseFrameRange(std::string_view text, std::string_view what) {
  const size_t dots = text.find("..");
  if (dots == std::string_view::npos) {
    const int32_t frame = ParseInt32(text, what);
    return FrameRange{frame, frame};
  }
  // Either end may have a sign, so "-3..5" runs from -3 to 5. "1...5" leaves ".5" for the second
  // end, which ParseInt32 refuses.
  FrameRange range{ParseInt32(text.substr(0, dots), what), ParseInt32(text.substr(dots + 2), what)};
  if (range.first > range.last) {
    FailValue(what, text, "ends before it starts");
  }
  return range;
}

RecordSetting ParseRecordSetting(std::string_view text, std::string_view what) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    FailValue(what, text, "is not a record (TIME,TRAVEL, such as -1,0)");
  }
  // Everything after the first comma goes to ParseDouble, so a third field fails there as not a
  // number.
  return RecordSetting{ParseInt32(text.substr(0, comma), what),
                       ParseDouble(text.substr(comma + 1), what)};
}

}  // namespace frame
