#include "tools/frame/frame_name.h"

#include "tools/frame/errors.h"

namespace frame {
namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view text, std::string_view problem) {
  throw UsageError(std::string(what) + ": \"" + std::string(text) + "\" " + std::string(problem));
}

constexpr const char* TWO_FIELDS =
    "has two frame number fields (a run of '#' and %d both number frames); write %# for a '#' "
    "in the name and %% for a '%'";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

FrameName ParseFrameName(std::string_view text, std::string_view what) {
  FrameName name;
  std::string* current = &name.prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#') {
      size_t hashes = 1;
      while (i + hashes < text.size() && text[i + hashes] == '#') {
        ++hashes;
      }
      if (name.hasField) {
        Fail(what, text, TWO_FIELDS);
      }
      name.hasField = true;
      name.zeroPad = true;
      name.width = static_cast<int>(hashes);
      current = &name.suffix;
      i += hashes - 1;
      continue;
    }
    if (text[i] != '%') {
      *current += text[i];
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '%' || text[i + 1] == '#')) {
      *current += text[i + 1];
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zeroPad = j < text.size() && text[j] == '0';
    if (zeroPad) {
      ++j;
    }
    int width = 0;
    size_t widthDigits = 0;
    while (j < text.size() && IsDigit(text[j]) && widthDigits < 2) {
      width = width * 10 + (text[j] - '0');
      ++j;
      ++widthDigits;
    }
    if (j >= text.size() || text[j] != 'd') {
      Fail(what, text,
           "has a '%' that is not a frame number field (%d, %4d or %04d; %% for a '%' in the "
           "name, %# for a '#')");
    }
    if (name.hasField) {
      Fail(what, text, TWO_FIELDS);
    }
    name.hasField = true;
    name.zeroPad = zeroPad;
    name.width = width;
    current = &name.suffix;
    i = j;
  }
  return name;
}

std::string FormatFrameName(const FrameName& name, int32_t frame) {
  if (!name.hasField) {
    return name.prefix;
  }
  bool negative = frame < 0;
  // Magnitude in unsigned arithmetic, so that the most negative frame does not overflow.
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(frame) : static_cast<uint32_t>(frame);
  std::string digits = std::to_string(magnitude);
  size_t length = digits.size() + (negative ? 1u : 0u);
  size_t padding = static_cast<size_t>(name.width) > length ? name.width - length : 0u;
  std::string field;
  if (name.zeroPad) {
    field = (negative ? "-" : "") + std::string(padding, '0') + digits;
  } else {
    field = std::string(padding, ' ') + (negative ? "-" : "") + digits;
  }
  return name.prefix + field + name.suffix;
}

bool MatchFrameName(const FrameName& name, std::string_view path, int32_t* number) {
  if (path.size() <= name.prefix.size() + name.suffix.size() ||
      path.compare(0, name.prefix.size(), name.prefix) != 0 ||
      path.compare(path.size() - name.suffix.size(), name.suffix.size(), name.suffix) != 0) {
    return false;
  }
  std::string field = std::string(
      path.substr(name.prefix.size(), path.size() - name.prefix.size() - name.suffix.size()));
  size_t start = field.find_first_not_of(' ');  // %4d pads with spaces
  if (start == std::string::npos) {
    return false;
  }
  size_t digitsStart = field[start] == '-' ? start + 1 : start;
  if (digitsStart >= field.size() || field.size() - digitsStart > 10) {
    return false;
  }
  int64_t value = 0;
  for (size_t i = digitsStart; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') {
      return false;
    }
    value = value * 10 + (field[i] - '0');
  }
  value = digitsStart > start ? -value : value;
  if (value < INT32_MIN || value > INT32_MAX) {
    return false;
  }
  // Only the name that the pattern gives for the number: "7" is not frame 7 of "%04d".
  if (FormatFrameName(name, static_cast<int32_t>(value)) != path) {
    return false;
  }
  *number = static_cast<int32_t>(value);
  return true;
}

}  // namespace frame
