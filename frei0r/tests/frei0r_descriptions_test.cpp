// The editors' descriptions against the sliders that the effect registers: Kdenlive's shown value
// (v x factor + offset) spans each slider's range and starts at its default, and Shotcut's
// sliders carry the same ranges and defaults.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "frei0r/rain_host.h"

namespace {

// Indexed like Sliders().ranges, so the order matters: each name finds a Kdenlive parameter and
// forms the label expected of Shotcut.
const char* const NAMES[] = {"Amount",    "Speed",   "Angle",       "Angle variation",
                             "Drop size", "Opacity", "Source depth"};

// A file that cannot be opened gives empty text rather than an error; the tests' own checks on the
// text then fail.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The value of `key="..."` in an element's attribute text; empty when it has none.
std::string Attribute(const std::string& attributes, const std::string& key) {
  // The leading space stops a key from matching the tail of a longer attribute name.
  const std::string marker = " " + key + "=\"";
  const size_t at = (" " + attributes).find(marker);
  if (at == std::string::npos) {
    return "";
  }
  // `at` counts from the added space, hence the - 1. For type="list", the marker has 7 characters
  // and is found at 0, so the value begins at 6.
  const size_t begin = at + marker.size() - 1;
  return attributes.substr(begin, attributes.find('"', begin) - begin);
}

// The attribute text of each <parameter ...> element, by its name attribute.
std::map<std::string, std::string> KdenliveParameters(const std::string& xml) {
  std::map<std::string, std::string> parameters;
  const std::string open = "<parameter ";
  // The space that ends `open` passes over longer tag names such as <parameters>.
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const size_t begin = at + open.size();
    const std::string attributes = xml.substr(begin, xml.find('>', begin) - begin);
    // A repeated name replaces the earlier entry, so the map's size counts distinct names.
    parameters[Attribute(attributes, "name")] = attributes;
  }
  return parameters;
}

// The text after `"key": ` up to the next comma in a line of ui.qml's slider table.
std::string Field(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\": ";
  // The key must be in the line. Without a later comma the value runs to the end of the line.
  const size_t begin = line.find(marker) + marker.size();
  return line.substr(begin, line.find(',', begin) - begin);
}

// A number of the table: a literal, or one division of two literals.
double Number(const std::string& text) {
  const size_t slash = text.find(" / ");
  return slash == std::string::npos
             ? std::stod(text)
             : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 3));
}

// From 16.16 to the editor's units: 5 << 15 shows as 2.5, and 1 << 15 as 50 when the slider is a
// percentage.
double Shown(const frei0r_host::SliderRange& range, PF_Fixed value) {
  return static_cast<double>(value) / 65536.0 * (range.percent ? 100.0 : 1.0);
}

TEST(Frei0rDescriptions, KdenliveShowsEverySliderInItsUnits) {
  const std::string xml = ReadText(VEXTREL_FREI0R_SOURCE "/kdenlive/frei0r_vextrel.xml");
  ASSERT_NE(xml.find("tag=\"frei0r.vextrel\""), std::string::npos);
  auto parameters = KdenliveParameters(xml);
  // Seven sliders and the rate. Checked before the lookups below, since operator[] would add an
  // empty entry for a missing name.
  ASSERT_EQ(parameters.size(), 8u);
  EXPECT_EQ(Attribute(parameters["Frame rate"], "type"), "list");
  EXPECT_EQ(Attribute(parameters["Frame rate"], "default"), frei0r_host::DEFAULT_RATE);
  for (int i = 0; i < frei0r_host::SLIDER_COUNT; ++i) {
    const frei0r_host::SliderRange& range = frei0r_host::Sliders().ranges[static_cast<size_t>(i)];
    const std::string& p = parameters[NAMES[i]];
    // A missing name has empty attributes and stops here, before std::stod would throw on them.
    ASSERT_EQ(Attribute(p, "type"), "animated") << NAMES[i];
    const double factor = std::stod(Attribute(p, "factor"));
    const double offset = Attribute(p, "offset").empty() ? 0.0 : std::stod(Attribute(p, "offset"));
    // The ends v = 0 and v = 1. Speed's minimum 0x1999 is 6553 / 65536 = 0.09999..., so a rounded
    // 0.1 would fail the tolerance.
    EXPECT_NEAR(offset, Shown(range, range.validMin), 1e-12) << NAMES[i];
    EXPECT_NEAR(factor + offset, Shown(range, range.validMax), 1e-12) << NAMES[i];
    EXPECT_NEAR(std::stod(Attribute(p, "min")), Shown(range, range.validMin), 1e-12) << NAMES[i];
    EXPECT_NEAR(std::stod(Attribute(p, "max")), Shown(range, range.validMax), 1e-12) << NAMES[i];
    // The default is written as v, not in shown units, and need only round to the same raw value.
    EXPECT_EQ(frei0r_host::SliderFromUnit(std::stod(Attribute(p, "default")), range),
              range.defaultValue)
        << NAMES[i];
    EXPECT_EQ(Attribute(p, "decimals"), std::to_string(range.precision)) << NAMES[i];
  }
}

TEST(Frei0rDescriptions, ShotcutSlidersCarryTheRangesAndDefaults) {
  const std::string ui = ReadText(VEXTREL_FREI0R_SOURCE "/shotcut/vextrel/ui.qml");
  const std::string meta = ReadText(VEXTREL_FREI0R_SOURCE "/shotcut/vextrel/meta.qml");
  EXPECT_NE(meta.find("mlt_service: \"frei0r.vextrel\""), std::string::npos);
  std::stringstream lines(ui);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("{\"property\": ") == std::string::npos) {
      continue;
    }
    ++rows;
    // Drops the opening quote; std::stoi stops at the closing one.
    const int i = std::stoi(Field(line, "property").substr(1));
    const frei0r_host::SliderRange& range = frei0r_host::Sliders().ranges[static_cast<size_t>(i)];
    const double minimum = Number(Field(line, "minimum"));
    const double maximum = Number(Field(line, "maximum"));
    // The label is compared as QML source text, with the qsTr call unevaluated.
    EXPECT_EQ(Field(line, "label"), "qsTr(\"" + std::string(NAMES[i]) + "\")");
    EXPECT_DOUBLE_EQ(minimum, Shown(range, range.validMin)) << NAMES[i];
    EXPECT_DOUBLE_EQ(maximum, Shown(range, range.validMax)) << NAMES[i];
    // Back from shown units to v. Speed's default 1 gives about 0.0909, which SliderFromUnit turns
    // into 65536.
    const double v = (Number(Field(line, "shown")) - minimum) / (maximum - minimum);
    EXPECT_EQ(frei0r_host::SliderFromUnit(v, range), range.defaultValue) << NAMES[i];
    EXPECT_EQ(std::stoi(Field(line, "decimals")), range.precision) << NAMES[i];
  }
  // Without this count, a table whose rows no longer match the search text would pass unchecked.
  EXPECT_EQ(rows, frei0r_host::SLIDER_COUNT);
}

}  // namespace
