#include "tools/preview/scene.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include "tools/preview/hash.h"

namespace preview {
namespace {

// Lengths below are in scene units: 1080 of them span the frame's height.
constexpr int32_t SCENE_HEIGHT = 1080;
constexpr int32_t STREET_TOP = 930;   // where the buildings stand
constexpr int32_t ROAD_TOP = 946;     // below the kerb
constexpr int32_t LAMP_HEAD_Y = 706;  // centre of a street lamp's head
constexpr int32_t LAMP_SPACING = 380;
constexpr int32_t LAMP_FIRST = 170;

struct Rgb {
  int32_t r;
  int32_t g;
  int32_t b;
};

// A straight colour and its alpha, 0..255 each.
struct Rgba {
  Rgb colour;
  int32_t alpha;
};

// Hash reduced to 0..range-1.
int32_t Pick(uint32_t hash, int32_t range) {
  return static_cast<int32_t>(hash % static_cast<uint32_t>(range));
}

// a + (b - a) x t / 256, t from 0 to 256.
int32_t Mix(int32_t a, int32_t b, int32_t t) {
  return a + (b - a) * t / 256;
}

Rgb Mix(Rgb a, Rgb b, int32_t t) {
  return Rgb{Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)};
}

// Adds light: each channel moves toward 255 by `light` x weight / 256, never past it.
Rgb AddLight(Rgb base, Rgb light, int32_t weight) {
  auto add = [weight](int32_t channel, int32_t amount) {
    return std::min(255, channel + amount * weight / 256);
  };
  return Rgb{add(base.r, light.r), add(base.g, light.g), add(base.b, light.b)};
}

// The squared distance from (x, y) to (cx, cy).
int64_t DistanceSquared(int32_t x, int32_t y, int32_t cx, int32_t cy) {
  const int64_t dx = x - cx;
  const int64_t dy = y - cy;
  return dx * dx + dy * dy;
}

// A soft falloff, 256 at the centre to 0 at radius: (1 - d²/R²)², from squared distances.
int32_t Falloff(int64_t distanceSquared, int64_t radiusSquared) {
  if (radiusSquared <= 0 || distanceSquared >= radiusSquared) {
    return 0;
  }
  int64_t rest = (radiusSquared - distanceSquared) * 256 / radiusSquared;  // 0..256
  return static_cast<int32_t>(rest * rest / 256);
}

// Pixels and scene units of one frame size.
struct Frame {
  int32_t width;
  int32_t height;

  // Scene units to pixels, rounded down, at least `least`.
  int32_t Px(int32_t units, int32_t least = 0) const {
    return std::max(least, static_cast<int32_t>(int64_t{units} * height / SCENE_HEIGHT));
  }
  // A pixel row or column to scene units.
  int32_t Units(int32_t pixels) const {
    return static_cast<int32_t>(int64_t{pixels} * SCENE_HEIGHT / height);
  }
};

// --- Sky ------------------------------------------------------------------------------------

struct SkyStop {
  int32_t y;  // scene units
  Rgba value;
};

// Deep blue at the top, violet, rose, and an orange glow at the horizon; the alpha rises from
// about 30% to opaque, so that rain behind the layer shows most near the top.
constexpr SkyStop SKY[] = {
    {0, {{14, 16, 44}, 76}},
    {300, {{52, 40, 98}, 128}},
    {560, {{150, 74, 110}, 200}},
    {760, {{246, 150, 96}, 255}},
};

Rgba SkyAt(const Frame& frame, int32_t y) {
  constexpr size_t STOPS = std::size(SKY);
  for (size_t i = 0; i + 1 < STOPS; ++i) {
    int32_t top = frame.Px(SKY[i].y);
    int32_t bottom = frame.Px(SKY[i + 1].y);
    if (y < bottom) {
      int32_t t = bottom > top ? (y - top) * 256 / (bottom - top) : 0;
      return Rgba{Mix(SKY[i].value.colour, SKY[i + 1].value.colour, t),
                  Mix(SKY[i].value.alpha, SKY[i + 1].value.alpha, t)};
    }
  }
  return SKY[STOPS - 1].value;
}

struct Moon {
  int32_t x;
  int32_t y;
  int32_t radius;
  int32_t halo;
};

// The moon's disc with two darker seas; partial coverage at its rim.
bool MoonPixel(const Moon& moon, const Frame& frame, int32_t x, int32_t y, Rgba* pixel) {
  int64_t d2 = DistanceSquared(x, y, moon.x, moon.y);
  int64_t outer = int64_t{moon.radius + 1} * (moon.radius + 1);
  if (d2 >= outer) {
    return false;
  }
  Rgb surface{238, 234, 216};
  const int32_t seas[][3] = {{-14, -10, 16}, {12, 8, 12}};  // offset x, y and radius, scene units
  for (const auto& sea : seas) {
    int64_t r = frame.Px(sea[2], 1);
    if (DistanceSquared(x, y, moon.x + frame.Px(sea[0]), moon.y + frame.Px(sea[1])) < r * r) {
      surface = Rgb{222, 218, 202};
    }
  }
  int64_t inner = int64_t{std::max(0, moon.radius - 1)} * std::max(0, moon.radius - 1);
  int32_t coverage = d2 <= inner ? 256 : static_cast<int32_t>((outer - d2) * 256 / (outer - inner));
  pixel->colour = Mix(pixel->colour, surface, coverage);
  pixel->alpha = Mix(pixel->alpha, 255, coverage);
  return true;
}

Rgba SkyPixel(const Frame& frame, const Moon& moon, int32_t x, int32_t y) {
  Rgba pixel = SkyAt(frame, y);
  // Halo: lighter and a little denser around the moon.
  int32_t glow = Falloff(DistanceSquared(x, y, moon.x, moon.y), int64_t{moon.halo} * moon.halo);
  if (glow > 0) {
    pixel.colour = AddLight(pixel.colour, Rgb{120, 112, 96}, glow);
    pixel.alpha = Mix(pixel.alpha, 255, glow / 2);
  }
  if (MoonPixel(moon, frame, x, y, &pixel)) {
    return pixel;
  }
  // Stars: a few cells of two scene units each, in the upper sky and away from the moon.
  int32_t cell = frame.Px(2, 1);
  if (frame.Units(y) < 560 && glow < 32) {
    uint32_t h = Hash(static_cast<uint32_t>(x / cell), static_cast<uint32_t>(y / cell), 7u);
    if (h % 2600u == 0u) {
      int32_t brightness = 170 + Pick(h >> 12, 86);
      pixel.colour = Rgb{brightness, brightness, std::min(255, brightness + 20)};
      pixel.alpha = std::max(pixel.alpha, brightness);
    }
  }
  return pixel;
}

// --- Buildings ------------------------------------------------------------------------------

// What stands in one column of the frame, per skyline row (far and near).
struct Column {
  int32_t top = -1;         // first pixel row of the building here; -1: none
  int32_t mainTop = -1;     // top of the building's main block (below a stepped roof)
  int32_t building = -1;    // index of the building, for its windows and colour
  int32_t left = 0;         // first column of the building
  int32_t right = 0;        // one past its last column
  int32_t antennaTop = -1;  // first row of an antenna and its red light here; -1: none
};

void FillColumns(std::vector<Column>& columns, int32_t left, int32_t right, const Column& value) {
  int32_t width = static_cast<int32_t>(columns.size());
  for (int32_t x = std::max(0, left); x < std::min(width, right); ++x) {
    columns[static_cast<size_t>(x)] = value;
  }
}

// Low, hazy buildings behind the near row, one entry per pixel column.
std::vector<Column> BuildFarRow(const Frame& frame) {
  std::vector<Column> columns(static_cast<size_t>(frame.width));
  int32_t x = -frame.Px(30);
  for (uint32_t b = 0; x < frame.width; ++b) {
    int32_t width = frame.Px(40 + Pick(Hash(b, 1u, 0u), 110), 2);
    int32_t top = frame.Px(480 + Pick(Hash(b, 2u, 0u), 240));
    FillColumns(columns, x, x + width, Column{top, top, static_cast<int32_t>(b), x, x + width});
    x += width;
  }
  return columns;
}

// The dark near row: flat, stepped and antenna roofs, and now and then a tall tower.
std::vector<Column> BuildNearRow(const Frame& frame) {
  std::vector<Column> columns(static_cast<size_t>(frame.width));
  int32_t x = -frame.Px(Pick(Hash(99u, 0u, 0u), 80));
  for (uint32_t b = 0; x < frame.width; ++b) {
    int32_t width = frame.Px(110 + Pick(Hash(b, 11u, 0u), 170), 3);
    bool tower = Pick(Hash(b, 12u, 0u), 7) == 0;
    int32_t top =
        frame.Px(tower ? 380 + Pick(Hash(b, 13u, 0u), 100) : 600 + Pick(Hash(b, 13u, 0u), 200));
    const Column column{top, top, static_cast<int32_t>(b), x, x + width};
    FillColumns(columns, x, x + width, column);

    int32_t roof = Pick(Hash(b, 14u, 0u), 3);
    if (roof == 1) {  // a narrower block on top
      Column step = column;
      step.top = column.mainTop - frame.Px(40 + Pick(Hash(b, 15u, 0u), 50));
      int32_t inset = width * 22 / 100;
      FillColumns(columns, x + inset, x + width - inset, step);
    } else if (roof == 2) {  // an antenna with a red light
      int32_t antennaX = x + width * (25 + Pick(Hash(b, 16u, 0u), 50)) / 100;
      int32_t antennaWidth = frame.Px(3, 1);
      int32_t antennaTop = column.mainTop - frame.Px(60 + Pick(Hash(b, 17u, 0u), 80));
      for (int32_t ax = std::max(0, antennaX); ax < std::min(frame.width, antennaX + antennaWidth);
           ++ax) {
        columns[static_cast<size_t>(ax)].antennaTop = antennaTop;
      }
    }
    // Now and then a narrow gap that shows the far row.
    x += width + (Pick(Hash(b, 18u, 0u), 4) == 0 ? frame.Px(10 + Pick(Hash(b, 19u, 0u), 30)) : 0);
  }
  return columns;
}

// A grid of windows that starts `margin` units inside the building and `firstRow` units below
// the top it is given; `rowSalt` is added to the row in each window's hash.
struct WindowGrid {
  int32_t margin;
  int32_t firstRow;
  int32_t cellWidth;
  int32_t cellHeight;
  int32_t windowWidth;
  int32_t windowHeight;
  uint32_t rowSalt;
};

// The hash of the building's window that (x, y) lies in, if it lies in one.
std::optional<uint32_t> WindowAt(const Frame& frame, const Column& column, int32_t top,
                                 const WindowGrid& grid, int32_t x, int32_t y) {
  int32_t across = frame.Units(x - column.left) - grid.margin;
  int32_t down = frame.Units(y - top) - grid.firstRow;
  int32_t widthUnits = frame.Units(column.right - column.left) - 2 * grid.margin;
  if (across < 0 || down < 0 || across >= widthUnits) {
    return std::nullopt;
  }
  // Only whole windows, ending above the ground floor.
  int32_t windowBottom = frame.Units(y) - down % grid.cellHeight + grid.windowHeight;
  if (windowBottom > STREET_TOP - 16) {
    return std::nullopt;
  }
  int32_t cells = (widthUnits + grid.cellWidth - grid.windowWidth) / grid.cellWidth;
  int32_t cell = across / grid.cellWidth;
  if (cell >= cells || across % grid.cellWidth >= grid.windowWidth ||
      down % grid.cellHeight >= grid.windowHeight) {
    return std::nullopt;
  }
  return Hash(static_cast<uint32_t>(column.building), static_cast<uint32_t>(cell),
              static_cast<uint32_t>(down / grid.cellHeight) + grid.rowSalt);
}

Rgb FarPixel(const Frame& frame, const Column& column, int32_t x, int32_t y) {
  int32_t t = std::clamp((frame.Units(y) - 480) * 256 / 450, 0, 256);
  Rgb colour = Mix(Rgb{70, 50, 92}, Rgb{124, 72, 98}, t);
  const std::optional<uint32_t> window =
      WindowAt(frame, column, column.top, WindowGrid{8, 12, 10, 14, 4, 6, 1000u}, x, y);
  return window && *window % 100u < 9u ? Rgb{236, 184, 132} : colour;
}

// Lit windows: warm whites and ambers, now and then a cool one.
constexpr Rgb WINDOW_LIGHTS[] = {
    {255, 204, 120}, {255, 226, 168}, {255, 182, 98}, {255, 214, 140}, {196, 220, 255}};

Rgb NearPixel(const Frame& frame, const Column& column, int32_t x, int32_t y) {
  auto building = static_cast<uint32_t>(column.building);
  int32_t shade = Pick(Hash(building, 20u, 0u), 9) - 4;
  Rgb facade{24 + shade, 23 + shade, 38 + shade};
  if (frame.Units(x - column.left) < 3) {
    return Rgb{48, 42, 70};  // the edge that catches the sky's light
  }
  if (y < column.mainTop) {
    return facade;  // the stepped roof block has no windows
  }
  const std::optional<uint32_t> window =
      WindowAt(frame, column, column.mainTop, WindowGrid{14, 24, 22, 30, 12, 18, 0u}, x, y);
  if (!window) {
    return facade;
  }
  if (*window % 100u >= 28u) {
    return Rgb{40, 42, 60};
  }
  return WINDOW_LIGHTS[Pick(*window >> 8, static_cast<int32_t>(std::size(WINDOW_LIGHTS)))];
}

// --- Street and lamps -----------------------------------------------------------------------

struct Lamp {
  int32_t poleLeft;
  int32_t poleRight;
  int32_t poleTop;
  int32_t headX;
  int32_t headY;
};

std::vector<Lamp> PlaceLamps(const Frame& frame) {
  std::vector<Lamp> lamps;
  for (int32_t k = 0;; ++k) {
    int32_t x = frame.Px(LAMP_FIRST + k * LAMP_SPACING);
    if (x >= frame.width + frame.Px(60)) {
      return lamps;
    }
    lamps.push_back(Lamp{x, x + frame.Px(6, 1), frame.Px(LAMP_HEAD_Y - 6), x + frame.Px(40),
                         frame.Px(LAMP_HEAD_Y)});
  }
}

constexpr Rgb LAMP_LIGHT{255, 190, 110};

// The pole, the arm and the head of a lamp, when (x, y) is on one.
std::optional<Rgb> LampPixel(const Frame& frame, const Lamp& lamp, int32_t x, int32_t y) {
  const bool pole =
      x >= lamp.poleLeft && x < lamp.poleRight && y >= lamp.poleTop && y < frame.Px(STREET_TOP);
  const bool arm = x >= lamp.poleLeft && x < lamp.headX && y >= lamp.poleTop &&
                   y < lamp.poleTop + frame.Px(4, 1);
  if (pole || arm) {
    return Rgb{62, 58, 72};
  }
  int64_t r = frame.Px(9, 1);
  if (DistanceSquared(x, y, lamp.headX, lamp.headY) < r * r) {
    return Rgb{255, 236, 190};
  }
  return std::nullopt;
}

Rgb StreetPixel(const Frame& frame, int32_t x, int32_t y) {
  int32_t units = frame.Units(y);
  if (units < ROAD_TOP) {
    return units < STREET_TOP + 2 ? Rgb{96, 88, 100} : Rgb{58, 54, 66};
  }
  int32_t t = (units - ROAD_TOP) * 256 / (SCENE_HEIGHT - ROAD_TOP);
  Rgb road = Mix(Rgb{20, 20, 27}, Rgb{32, 30, 40}, t);
  if (units >= 1010 && units < 1016 && frame.Units(x) % 150 < 80) {
    road = Rgb{110, 106, 92};  // dashed lane marking
  }
  return road;
}

// The light of every lamp near (x, y): the halo round its head and, on the wet road, its
// reflection running down from the kerb.
Rgb AddLampLight(const Frame& frame, const std::vector<Lamp>& lamps, int32_t x, int32_t y,
                 Rgb colour) {
  int32_t units = frame.Units(y);
  int64_t haloRadius = frame.Px(120, 1);
  int32_t reflectionHalfWidth = frame.Px(22, 1);
  for (const Lamp& lamp : lamps) {
    int32_t glow = Falloff(DistanceSquared(x, y, lamp.headX, lamp.headY), haloRadius * haloRadius);
    if (glow > 0) {
      colour = AddLight(colour, LAMP_LIGHT, glow * 3 / 4);
    }
    if (units >= ROAD_TOP) {
      int32_t across = std::abs(x - lamp.headX);
      if (across < reflectionHalfWidth) {
        int32_t fade = 256 - (units - ROAD_TOP) * 256 / (SCENE_HEIGHT - ROAD_TOP);
        int32_t weight = (reflectionHalfWidth - across) * 256 / reflectionHalfWidth;
        colour = AddLight(colour, LAMP_LIGHT, weight * fade / 256 / 2);
      }
    }
  }
  return colour;
}

}  // namespace

Painter SkylinePainter(int32_t width, int32_t height) {
  const Frame frame{width, height};
  const Moon moon{width * 76 / 100, frame.Px(190), frame.Px(46, 1), frame.Px(260, 1)};
  return [frame, moon, farRow = BuildFarRow(frame), nearRow = BuildNearRow(frame),
          lamps = PlaceLamps(frame), street = frame.Px(STREET_TOP)](uint32_t column, uint32_t row) {
    const auto x = static_cast<int32_t>(column);
    const auto y = static_cast<int32_t>(row);
    const Column& near = nearRow[column];
    const Column& far = farRow[column];
    Rgba pixel{{0, 0, 0}, 255};
    if (y >= street) {
      pixel.colour = StreetPixel(frame, x, y);
    } else if (near.top >= 0 && y >= near.top) {
      pixel.colour = NearPixel(frame, near, x, y);
    } else if (near.antennaTop >= 0 && y >= near.antennaTop) {  // a red light at its top
      pixel.colour = y < near.antennaTop + frame.Px(6, 1) ? Rgb{255, 64, 52} : Rgb{30, 28, 40};
    } else if (far.top >= 0 && y >= far.top) {
      pixel.colour = FarPixel(frame, far, x, y);
    } else {
      pixel = SkyPixel(frame, moon, x, y);
    }
    for (const Lamp& lamp : lamps) {
      if (std::optional<Rgb> lampColour = LampPixel(frame, lamp, x, y)) {
        pixel = Rgba{*lampColour, 255};
      }
    }
    const Rgb lit = AddLampLight(frame, lamps, x, y, pixel.colour);
    return Rgba8{static_cast<uint32_t>(lit.r), static_cast<uint32_t>(lit.g),
                 static_cast<uint32_t>(lit.b), static_cast<uint32_t>(pixel.alpha)};
  };
}

}  // namespace preview
