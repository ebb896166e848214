/*
 * Splits a numbered file name into the text before its frame field, the field's padding and width,
 * and the text after it. Those parts then serve to build the name of a frame or to read the number
 * back out of a path. Matching formats the number it has read and compares the whole path, so the
 * two directions agree.
 */
#include "tools/frame/frame_name.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "tools/frame/errors.h"

namespace frame {
namespace {

constexpr const char* TWO_FIELDS =
    "has two frame number fields (a run of '#' and %d both number frames); write %# for a '#' "
    "in the name and %% for a '%'";

}  // namespace

FrameName ParseFrameName(std::string_view text, std::string_view what) {
  FrameName name;
  std::string* current = &name.prefix;
  auto startField = [&](bool zeroPad, size_t width) {
    if (name.hasField) {
      FailValue(what, text, TWO_FIELDS);
    }
    name.hasField = true;
    name.zeroPad = zeroPad;
    name.width = static_cast<int>(width);
    // Literal text from here on goes to the suffix; a name without a field stays whole in the
    // prefix.
    current = &name.suffix;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#') {
      // A run that ends the text gives npos, hence the min. In "rain-####.png" i is 5 and the run
      // stops at 9, so the width is 4.
      const size_t hashes = std::min(text.find_first_not_of('#', i), text.size()) - i;
      startField(true, hashes);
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
    const bool zeroPad = j < text.size() && text[j] == '0';
    j += zeroPad ? 1 : 0;
    unsigned width = 0;  // up to 2 digits
    const char* end = text.data() + std::min(j + 2, text.size());
    // Without digits width stays 0, as in %d; a third digit is left unread and fails the 'd' test
    // below.
    j = static_cast<size_t>(std::from_chars(text.data() + j, end, width).ptr - text.data());
    if (j >= text.size() || text[j] != 'd') {
      FailValue(what, text,
                "has a '%' that is not a frame number field (%d, %4d or %04d; %% for a '%' in the "
                "name, %# for a '#')");
    }
    startField(zeroPad, width);
    i = j;
  }
  return name;
}

std::string FormatFrameName(const FrameName& name, int32_t frame) {
  if (!name.hasField) {
    return name.prefix;
  }
  // The sign counts toward the width: %04d gives -005, %4d "  -5".
  std::string field(static_cast<size_t>(name.width) + 12, '\0');
  // The longest int32_t, -2147483648, takes 11 characters and the terminator one, hence the 12
  // spare; the resize drops what snprintf left unused.
  field.resize(static_cast<size_t>(
      std::snprintf(field.data(), field.size(), name.zeroPad ? "%0*d" : "%*d", name.width, frame)));
  return name.prefix + field + name.suffix;
}

bool MatchFrameName(const FrameName& name, std::string_view path, int32_t* number) {
  // The path must be longer than both parts together, so they cannot overlap and the field has at
  // least one character.
  if (path.size() <= name.prefix.size() + name.suffix.size() ||
      path.compare(0, name.prefix.size(), name.prefix) != 0 ||
      path.compare(path.size() - name.suffix.size(), name.suffix.size(), name.suffix) != 0) {
    return false;
  }
  std::string_view field =
      path.substr(name.prefix.size(), path.size() - name.prefix.size() - name.suffix.size());
  // %4d pads with spaces.
  field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));
  int32_t value = 0;
  const char* end = field.data() + field.size();
  auto [stop, error] = std::from_chars(field.data(), end, value);
  // Only the name that the pattern gives for the number: "7" is not frame 7 of "%04d".
  if (error != std::errc() || stop != end || FormatFrameName(name, value) != path) {
    return false;
  }
  *number = value;
  return true;
}

}  // namespace frame
