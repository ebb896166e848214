#include "plugin/about.h"

namespace {

constexpr const char* PRODUCT_FAMILY = "Tessaly 1.8.2";
constexpr const char* EFFECT_NAME = "Vextrel (obsolete)";
constexpr int MAJOR_VERSION = 2;
constexpr int MINOR_VERSION = 1;
constexpr const char* PLATFORM = "Wintel x64";
// An ASCII lead-in, then "模拟深度的雨条纹" (simulates rain streaks with depth) in GBK bytes.
constexpr const char* DESCRIPTION =
    "Rain in depth: "
    "\xC4\xA3\xC4\xE2\xC9\xEE\xB6\xC8\xB5\xC4\xD3\xEA\xCC\xF5\xCE\xC6";

// Each \r is one carriage return with no line feed; two blanks stand before the parenthesis.
constexpr const char* ABOUT_FORMAT = "%s\r%s, v%d.%d  (%s)\r%s%s";

// Room for the fixed lines and a full return_msg; the text is cut to 255 bytes afterwards.
constexpr int ABOUT_BUFFER_SIZE = 1280;

}  // namespace

PF_Err WriteAbout(PF_InData* in_data, PF_OutData* out_data) {
  const PF_ANSICallbacks& ansi = in_data->utils->ansi;
  char text[ABOUT_BUFFER_SIZE];
  ansi.sprintf(text, ABOUT_FORMAT, PRODUCT_FAMILY, EFFECT_NAME, MAJOR_VERSION, MINOR_VERSION,
               PLATFORM, DESCRIPTION, out_data->return_msg);
  text[PF_MAX_EFFECT_MSG_LEN] = '\0';
  ansi.sprintf(out_data->return_msg, "%s", text);
  return PF_Err_NONE;
}
