// The editors' descriptions against the sliders that the effect registers: Kdenlive's shown value
// (v x factor + offset) spans each slider's range and starts at its default, and Shotcut's
// sliders carry the same ranges and defaults.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frei0r/rain_host.h"

namespace {

const char* const NAMES[] = {"Amount",    "Speed",   "Angle",       "Angle variation",
                             "Drop size", "Opacity", "Source depth"};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The attributes of each <parameter ...> element, by its name attribute.
std::map<std::string, std::map<std::string, std::string>> KdenliveParameters(
    const std::string& xml) {
  std::map<std::string, std::map<std::string, std::string>> parameters;
  const std::regex element("<parameter ([^>]*)>");
  const std::regex attribute("([a-z]+)=\"([^\"]*)\"");
  for (auto e = std::sregex_iterator(xml.begin(), xml.end(), element); e != std::sregex_iterator();
       ++e) {
    std::map<std::string, std::string> attributes;
    const std::string body = (*e)[1];
    for (auto a = std::sregex_iterator(body.begin(), body.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      attributes[(*a)[1]] = (*a)[2];
    }
    parameters[attributes["name"]] = attributes;
  }
  return parameters;
}

double Shown(const frei0r_host::SliderRange& range, PF_Fixed value) {
  return static_cast<double>(value) / 65536.0 * (range.percent ? 100.0 : 1.0);
}

TEST(Frei0rDescriptions, KdenliveShowsEverySliderInItsUnits) {
  const std::string xml = ReadText(VEXTREL_FREI0R_SOURCE "/kdenlive/frei0r_vextrel.xml");
  ASSERT_NE(xml.find("tag=\"frei0r.vextrel\""), std::string::npos);
  auto parameters = KdenliveParameters(xml);
  ASSERT_EQ(parameters.size(), 8u);
  EXPECT_EQ(parameters["Frame rate"]["type"], "list");
  EXPECT_EQ(parameters["Frame rate"]["default"], frei0r_host::DEFAULT_RATE);
  for (int i = 0; i < frei0r_host::SLIDER_COUNT; ++i) {
    const frei0r_host::SliderRange& range = frei0r_host::Sliders().ranges[static_cast<size_t>(i)];
    auto& p = parameters[NAMES[i]];
    ASSERT_EQ(p["type"], "animated") << NAMES[i];
    const double factor = std::stod(p["factor"]);
    const double offset = p.count("offset") != 0 ? std::stod(p["offset"]) : 0.0;
    EXPECT_NEAR(offset, Shown(range, range.validMin), 1e-12) << NAMES[i];
    EXPECT_NEAR(factor + offset, Shown(range, range.validMax), 1e-12) << NAMES[i];
    EXPECT_NEAR(std::stod(p["min"]), Shown(range, range.validMin), 1e-12) << NAMES[i];
    EXPECT_NEAR(std::stod(p["max"]), Shown(range, range.validMax), 1e-12) << NAMES[i];
    EXPECT_EQ(frei0r_host::SliderFromUnit(std::stod(p["default"]), range), range.defaultValue)
        << NAMES[i];
    EXPECT_EQ(p["decimals"], std::to_string(range.precision)) << NAMES[i];
  }
}

TEST(Frei0rDescriptions, ShotcutSlidersCarryTheRangesAndDefaults) {
  const std::string ui = ReadText(VEXTREL_FREI0R_SOURCE "/shotcut/vextrel/ui.qml");
  const std::string meta = ReadText(VEXTREL_FREI0R_SOURCE "/shotcut/vextrel/meta.qml");
  EXPECT_NE(meta.find("mlt_service: \"frei0r.vextrel\""), std::string::npos);
  const std::regex row(
      "\"property\": \"([0-6])\", \"label\": qsTr\\(\"([^\"]+)\"\\), \"minimum\": ([^,]+), "
      "\"maximum\": ([^,]+), \"shown\": ([^,]+), \"decimals\": ([0-9])");
  // The numbers are literals or one division of two literals.
  auto value = [](const std::string& text) {
    const size_t slash = text.find(" / ");
    return slash == std::string::npos
               ? std::stod(text)
               : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 3));
  };
  int rows = 0;
  for (auto m = std::sregex_iterator(ui.begin(), ui.end(), row); m != std::sregex_iterator();
       ++m, ++rows) {
    const int i = std::stoi((*m)[1]);
    const frei0r_host::SliderRange& range = frei0r_host::Sliders().ranges[static_cast<size_t>(i)];
    EXPECT_EQ((*m)[2], NAMES[i]);
    EXPECT_DOUBLE_EQ(value((*m)[3]), Shown(range, range.validMin)) << NAMES[i];
    EXPECT_DOUBLE_EQ(value((*m)[4]), Shown(range, range.validMax)) << NAMES[i];
    const double v = (value((*m)[5]) - value((*m)[3])) / (value((*m)[4]) - value((*m)[3]));
    EXPECT_EQ(frei0r_host::SliderFromUnit(v, range), range.defaultValue) << NAMES[i];
    EXPECT_EQ(std::stoi((*m)[6]), range.precision) << NAMES[i];
  }
  EXPECT_EQ(rows, frei0r_host::SLIDER_COUNT);
}

}  // namespace
