// Randomized equivalence: seeded random scenes rendered through MainEntry on the emulated host
// and by the plain reference of reference_render.h must give identical bytes, results and
// records. Any faster drawing or compositing must pass this unchanged.
//
// A failing scene is printed as a Scene literal; paste it into PastedScenes below to keep it.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "render/blend.h"
#include "render/rain_params.h"
#include "render/render.h"
#include "render/streak.h"
#include "tests/reference_render.h"
#include "tests/test_entry.h"

namespace {

using harness::Key;

// Plain numbers, because Scene stores the kind as an int32_t: SceneMaker draws it with Below(5)
// and Literal prints it as a number. A new kind needs a case in InputPixels and a larger bound in
// Make.
enum InputKind : int32_t {
  NOISE = 0,        // every channel uniform, alpha included
  OPAQUE = 1,       // alpha full, colours uniform
  TRANSPARENT = 2,  // alpha 0, colours uniform
  MIXED_ALPHA = 3,  // alpha 0, full or uniform, pixel by pixel
  FLAT = 4,         // one uniform pixel everywhere
};

// Everything that decides a rendering, as an aggregate. The order of the fields is the order in
// which Literal prints them and PASTED_SCENES fills them; the names there are only comments, so a
// field added or moved here must be added or moved in both.
struct Scene {
  uint32_t seed;  // the generator's seed; names the scene, plays no part in rendering it
  int32_t width;
  int32_t height;
  bool deep;
  int32_t inputPadding;  // bytes after each row
  bool inputBottomUp;
  int32_t outputPadding;
  bool outputBottomUp;
  int32_t input;  // InputKind
  uint32_t inputSeed;
  std::array<std::vector<Key>, 7> sliders;  // Amount .. Source depth, raw PF_Fixed keys
  // The first frame's time; FrameTimeOf derives the later ones from it.
  int32_t time;
  int32_t timeStep;
  int32_t localTimeStep;
  uint32_t timeScale;
  PF_Fixed shutter;
  PF_RationalScale downsampleX;
  PF_RationalScale downsampleY;
  PF_RationalScale pixelAspect;
  int32_t recordTime;  // the record before the first frame
  double recordTravel;
  int32_t frames;          // rendered in order, one local time step apart, one record carried
  int32_t progressStopAt;  // progress answers progressCode from this drop on (0: never)
  PF_Err progressCode;
};

// --- Scene literal -----------------------------------------------------------------------------

std::string Literal(const Scene& s) {
  // Prints the scene as source text that compiles back to the same scene.
  std::ostringstream out;
  auto keys = [](const std::vector<Key>& list) {
    std::string text = "{";
    for (size_t i = 0; i < list.size(); ++i) {
      // Keys (0, 5) and (3, 7) become {{0, 5}, {3, 7}}.
      text += (i == 0 ? "{" : ", {") + std::to_string(list[i].time) + ", " +
              std::to_string(list[i].value) + "}";
    }
    return text + "}";
  };
  auto rational = [](const PF_RationalScale& r) {
    return "{" + std::to_string(r.num) + ", " + std::to_string(r.den) + "u}";
  };
  char travel[40];
  // Hexadecimal floating point writes the double exactly. Decimal digits at the stream's default
  // precision would lose bits, and SameRecord compares every bit.
  std::snprintf(travel, sizeof travel, "%a", s.recordTravel);
  out << "Scene{/*seed=*/" << s.seed << "u, /*width=*/" << s.width << ", /*height=*/" << s.height
      << ", /*deep=*/" << (s.deep ? "true" : "false") << ", /*inputPadding=*/" << s.inputPadding
      << ", /*inputBottomUp=*/" << (s.inputBottomUp ? "true" : "false") << ", /*outputPadding=*/"
      << s.outputPadding << ", /*outputBottomUp=*/" << (s.outputBottomUp ? "true" : "false")
      << ", /*input=*/" << s.input << ", /*inputSeed=*/" << s.inputSeed
      << "u,\n      /*sliders=*/{{";
  // The doubled braces around this list are for std::array: one pair for the array itself and one
  // for the elements inside it.
  for (size_t i = 0; i < s.sliders.size(); ++i) {
    out << (i == 0 ? "" : ", ") << keys(s.sliders[i]);
  }
  out << "}},\n      /*time=*/" << s.time << ", /*timeStep=*/" << s.timeStep
      << ", /*localTimeStep=*/" << s.localTimeStep << ", /*timeScale=*/" << s.timeScale
      << "u, /*shutter=*/" << s.shutter << ", /*downsampleX=*/" << rational(s.downsampleX)
      << ", /*downsampleY=*/" << rational(s.downsampleY) << ", /*pixelAspect=*/"
      << rational(s.pixelAspect) << ",\n      /*recordTime=*/" << s.recordTime
      << ", /*recordTravel=*/" << travel << ", /*frames=*/" << s.frames << ", /*progressStopAt=*/"
      << s.progressStopAt << ", /*progressCode=*/" << s.progressCode << "}";
  return out.str();
}

// --- Inputs ------------------------------------------------------------------------------------

// SplitMix64, so that the pixels follow from the literal alone.
uint64_t NextBits(uint64_t& state) {
  // Unsigned arithmetic wraps, which the generator relies on. Changing any constant would change
  // the pixels of every kept scene.
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Makes the pixels row by row with no padding. `full` is the highest channel value, so the same
// code serves both depths.
template <typename Pixel>
std::vector<uint8_t> InputPixels(const Scene& s, uint32_t full) {
  uint64_t state = s.inputSeed;
  // The remainder by full + 1 gives 0 to full inclusive: 256 values at 8 bits, 32769 at 16.
  auto channel = [&]() { return static_cast<uint32_t>(NextBits(state) % (full + 1)); };
  // Alpha is drawn by the caller before the colours. The braces matter: initializers in a braced
  // list are evaluated from left to right, so the three colour draws come in a fixed order
  // whatever the compiler.
  auto make = [&](uint32_t alpha) {
    return Pixel{static_cast<decltype(Pixel{}.alpha)>(alpha),
                 static_cast<decltype(Pixel{}.alpha)>(channel()),
                 static_cast<decltype(Pixel{}.alpha)>(channel()),
                 static_cast<decltype(Pixel{}.alpha)>(channel())};
  };
  // Drawn for every kind of input, not just FLAT. Moving it into the FLAT case would shift the
  // sequence and change the pixels of the other kinds.
  const Pixel flat = make(channel());
  std::vector<Pixel> pixels(size_t(s.width) * size_t(s.height));
  for (Pixel& pixel : pixels) {
    switch (s.input) {
      case OPAQUE:
        pixel = make(full);
        break;
      case TRANSPARENT:
        pixel = make(0);
        break;
      case MIXED_ALPHA: {
        // A third each, nearly: 0 gives alpha 0, 1 gives full alpha, and 2 spends one more draw on
        // a uniform alpha.
        const uint32_t pick = channel() % 3;
        pixel = make(pick == 0 ? 0 : (pick == 1 ? full : channel()));
        break;
      }
      case FLAT:
        pixel = flat;
        break;
      // Takes NOISE and any number that is not an InputKind.
      default:
        pixel = make(channel());
        break;
    }
  }
  std::vector<uint8_t> bytes(pixels.size() * sizeof(Pixel));
  // A scene may have width or height 0, and the data pointers of empty vectors may be null, which
  // memcpy must not be given.
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
  }
  return bytes;
}

// Both renderings take their input from here, so they start from the same pixels. Full is 32768 in
// a 16-bit pixel, not 65535.
std::vector<uint8_t> InputBytes(const Scene& s) {
  return s.deep ? InputPixels<PF_Pixel16>(s, 32768) : InputPixels<PF_Pixel>(s, 255);
}

// --- Both renderings ---------------------------------------------------------------------------

struct Rendered {
  PF_Err err = PF_Err_NONE;
  std::vector<uint8_t> output;
  int32_t recordTime = 0;
  double recordTravel = 0.0;
};

// Travel is compared bit by bit: 0.0 and -0.0 count as different, and a NaN equals the same NaN,
// neither of which == would give.
bool SameRecord(const Rendered& a, const Rendered& b) {
  return a.recordTime == b.recordTime &&
         std::memcmp(&a.recordTravel, &b.recordTravel, sizeof(double)) == 0;
}

// Computed unsigned, so that extreme times wrap where signed arithmetic would overflow. Negative
// frames work too: time 40, step 1 and frame -1 give 40 + 0xFFFFFFFF, which wraps to 39.
// MakeRecord uses this to find the previous frame.
int32_t FrameTimeOf(const Scene& s, int32_t frame) {
  return static_cast<int32_t>(static_cast<uint32_t>(s.time) +
                              static_cast<uint32_t>(frame) *
                                  static_cast<uint32_t>(s.localTimeStep));
}

// Every frame of the scene through MainEntry, one effect instance for the whole sequence.
std::vector<Rendered> RenderThroughMainEntry(const Scene& s, std::vector<std::string>* problems) {
  harness::Host host;
  // Nothing here reads the call log.
  host.SetLogEnabled(false);
  harness::ImageSpec inSpec{s.width, s.height, s.deep, s.inputPadding, s.inputBottomUp};
  harness::ImageSpec outSpec{s.width, s.height, s.deep, s.outputPadding, s.outputBottomUp};
  host.SetInput(harness::Image(inSpec));
  host.SetInputBytes(InputBytes(s));
  host.SetOutput(harness::Image(outSpec));
  harness::EffectInstance effect(host, TestEntryPoint());
  std::vector<Rendered> frames;
  if (effect.Start() != PF_Err_NONE) {
    // The empty result is reported twice by Compare: by this line and by the differing number of
    // frames.
    problems->push_back("set-up failed");
    return frames;
  }
  // Slider 0 belongs to PARAM_AMOUNT. The array has seven entries, so the parameters from there to
  // PARAM_COUNT must not be more than seven.
  for (int index = PARAM_AMOUNT; index < PARAM_COUNT; ++index) {
    host.SetKeys(index, s.sliders[size_t(index - PARAM_AMOUNT)]);
  }
  PF_InData& in_data = host.InData();
  in_data.time_step = s.timeStep;
  in_data.local_time_step = s.localTimeStep;
  in_data.time_scale = s.timeScale;
  in_data.shutter_angle = s.shutter;
  in_data.downsample_x = s.downsampleX;
  in_data.downsample_y = s.downsampleY;
  in_data.pixel_aspect_ratio = s.pixelAspect;
  // Has to come after Start, which sets up the record that this overwrites with the scene's.
  effect.WriteRecord(harness::SequenceRecord{s.recordTime, s.recordTravel});
  if (s.progressStopAt > 0) {
    host.SetProgressStop(s.progressStopAt, s.progressCode);
  }
  for (int32_t frame = 0; frame < s.frames; ++frame) {
    Rendered rendered;
    // The effect instance lives across the loop, so each frame finds the record that the frame
    // before it left.
    rendered.err = effect.Render(FrameTimeOf(s, frame));
    rendered.output = host.OutputBytes();
    const auto record = effect.ReadRecord();
    // A missing record becomes INT32_MIN, so that it shows up as a difference from the reference
    // where reading it would have no value to give.
    rendered.recordTime = record ? record->time : INT32_MIN;
    rendered.recordTravel = record ? record->travel : 0.0;
    frames.push_back(std::move(rendered));
  }
  // Finish comes before the problems are collected, so that they cover set-down as well.
  effect.Finish();
  *problems = host.LifecycleProblems();
  return frames;
}

// Hands the same scene to the reference with no host in between. What the host would keep from
// frame to frame is carried by hand in `in`.
std::vector<Rendered> RenderByReference(const Scene& s) {
  reference::FrameInputs in;
  in.width = s.width;
  in.height = s.height;
  in.deep = s.deep;
  in.input = InputBytes(s);
  // Evaluates the keys on demand at whatever time the reference asks for. It holds the scene by
  // reference, which is sound because `in` does not outlive this call.
  in.sliderAt = [&s](int index, int32_t time) {
    return harness::InterpolateKeys(s.sliders[size_t(index - PARAM_AMOUNT)], time, 0);
  };
  in.timeStep = s.timeStep;
  in.localTimeStep = s.localTimeStep;
  in.timeScale = s.timeScale;
  in.shutterAngle = s.shutter;
  in.downsampleX = s.downsampleX;
  in.downsampleY = s.downsampleY;
  in.pixelAspect = s.pixelAspect;
  in.recordTime = s.recordTime;
  in.recordTravel = s.recordTravel;
  // Otherwise the fields keep the defaults of FrameInputs.
  if (s.progressStopAt > 0) {
    in.progressStopAt = s.progressStopAt;
    in.progressCode = s.progressCode;
  }
  std::vector<Rendered> frames;
  for (int32_t frame = 0; frame < s.frames; ++frame) {
    in.currentTime = FrameTimeOf(s, frame);
    const reference::FrameResult result = reference::RenderFrame(in);
    frames.push_back(Rendered{result.err, result.output, result.recordTime, result.recordTravel});
    // Stands in for the sequence record: the next frame starts from this one's result, even when
    // this frame was stopped.
    in.recordTime = result.recordTime;
    in.recordTravel = result.recordTravel;
  }
  return frames;
}

// Empty when both renderings agree; else what differs.
std::string Compare(const Scene& s) {
  // Collects every kind of difference before returning, so one failure shows whether the result,
  // the record and the pixels are wrong together or singly.
  std::vector<std::string> problems;
  const std::vector<Rendered> real = RenderThroughMainEntry(s, &problems);
  const std::vector<Rendered> expected = RenderByReference(s);
  std::ostringstream out;
  for (const std::string& line : problems) {
    out << "lifecycle: " << line << "\n";
  }
  // Stops at the shorter list, since the real one is empty after a failed set-up; the difference
  // in length is reported below.
  for (size_t frame = 0; frame < expected.size() && frame < real.size(); ++frame) {
    const Rendered& a = real[frame];
    const Rendered& b = expected[frame];
    if (a.err != b.err) {
      out << "frame " << frame << ": result " << a.err << ", reference " << b.err << "\n";
    }
    if (!SameRecord(a, b)) {
      out << "frame " << frame << ": record (" << a.recordTime << ", " << a.recordTravel
          << "), reference (" << b.recordTime << ", " << b.recordTravel << ")\n";
    }
    if (a.output != b.output) {
      // Finds the first differing byte and turns it into a position. At 8 bits and width 20, byte
      // 164 lies in pixel 41, which is column 1 of row 2. If one output is merely shorter, the
      // search ends where it stops.
      size_t byte = 0;
      while (byte < a.output.size() && byte < b.output.size() && a.output[byte] == b.output[byte]) {
        ++byte;
      }
      const size_t pixel = byte / (s.deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel));
      out << "frame " << frame << ": first differing pixel ("
          << pixel % size_t(s.width ? s.width : 1) << ", " << pixel / size_t(s.width ? s.width : 1)
          << ")\n";
    }
  }
  if (real.size() != expected.size()) {
    out << real.size() << " frames rendered, " << expected.size() << " expected\n";
  }
  const std::string differences = out.str();
  // The literal is added only when something differs, so agreement stays an empty string.
  return differences.empty() ? differences : differences + "scene:\n  " + Literal(s) + "\n";
}

// --- Random scenes -----------------------------------------------------------------------------

class SceneMaker {
 public:
  // The seed alone decides the scene. The generator's sequence is fixed by the C++ standard, while
  // the standard library's distributions are not, so the helpers below take plain remainders and a
  // seed names the same scene everywhere.
  explicit SceneMaker(uint32_t seed) : random_(seed), seed_(seed) {}

  // The order of the steps matters. MakeSliders needs the size and the time, and MakeRecord needs
  // the time and step. Every draw also moves the generator on, so adding or removing one changes
  // the rest of the scene for each seed.
  Scene Make() {
    Scene s{};
    s.seed = seed_;
    s.width = Size();
    s.height = Size();
    s.deep = Chance(50);
    // Bytes per pixel, so that the padding is 0, 1 or 2 whole pixels.
    const int32_t pixel = s.deep ? 8 : 4;
    s.inputPadding = Below(3) * pixel;
    s.inputBottomUp = Chance(25);
    s.outputPadding = Below(3) * pixel;
    s.outputBottomUp = Chance(25);
    s.input = Below(5);
    s.inputSeed = Bits();
    MakeTimes(s);
    MakeSliders(s);
    MakeRecord(s);
    // Four scenes in five have one frame; the others have 2 to 4, which exercises the carried
    // record.
    s.frames = Chance(80) ? 1 : 2 + Below(3);
    if (Chance(10)) {
      s.progressStopAt = 1 + Below(200);
      // Never 0, because that would tell the renderer to go on.
      s.progressCode = Chance(50) ? PF_Interrupt_CANCEL : 1 + Below(1000);
    }
    return s;
  }

 private:
  uint32_t Bits() { return static_cast<uint32_t>(random_()); }
  // Gives 0 to bound - 1. The bound must be positive, as 0 would divide by zero.
  int32_t Below(int32_t bound) { return static_cast<int32_t>(Bits() % uint32_t(bound)); }
  // Works in 64 bits so that neither the width of the range nor the sum can overflow. The range
  // must hold fewer than 2^32 values, or the divisor would become 0.
  int32_t Between(int32_t low, int32_t high) {  // inclusive
    return static_cast<int32_t>(int64_t(low) + int64_t(Bits() % uint32_t(int64_t(high) - low + 1)));
  }
  // Chance(3) is true for 0, 1 and 2 out of 0 to 99.
  bool Chance(int32_t percent) { return Below(100) < percent; }
  // Each entry is equally likely, so a value listed twice in a table is drawn twice as often. The
  // array reference lets a braced list be passed directly.
  template <typename T, size_t N>
  T Pick(const T (&values)[N]) {
    return values[Bits() % N];
  }

  int32_t Size() {
    // Sizes on either side of 8, 16 and 32 are here along with very small ones, where loops that
    // take several pixels at a time meet their leftovers.
    static const int32_t SIZES[] = {1, 1, 2, 3, 5, 7, 9, 16, 17, 24, 31, 33, 40, 48, 64};
    // An empty image now and then; width and height draw this separately.
    if (Chance(3)) {
      return 0;
    }
    return Chance(50) ? Pick(SIZES) : Between(1, 64);
  }

  void MakeTimes(Scene& s) {
    static const int32_t STEPS[] = {1, 1, 1, 2, 3, 5, 20, 100, 1001, -1, -2, -20, -100};
    static const uint32_t SCALES[] = {24, 25, 30, 30, 600, 1000, 2997, 30000};
    static const PF_RationalScale DOWNSAMPLE[] = {{1, 1}, {1, 1}, {1, 2}, {1, 3},
                                                  {1, 4}, {2, 3}, {3, 4}, {7, 16}};
    static const PF_RationalScale ASPECT[] = {{1, 1}, {1, 1}, {10, 11}, {40, 33},
                                              {2, 1}, {4, 3}, {3, 2},   {6, 5}};
    s.localTimeStep = Chance(2) ? 0 : Pick(STEPS);
    // The two steps mostly agree, but code that uses one for the other must fail on the rest.
    s.timeStep = Chance(70) ? s.localTimeStep : Pick(STEPS);
    s.timeScale = Chance(2) ? 0u : Pick(SCALES);
    // A zero step counts as 1 here, because Below cannot take 0. The scene itself keeps its zero.
    const int32_t step = s.localTimeStep == 0 ? 1 : s.localTimeStep;
    const int32_t frames = Chance(90) ? Below(300) : Below(3000);
    // In three scenes of ten the time may fall between whole frames. With step -20, 7 frames and
    // fraction 3 it is 7 * 20 + 3 = 143. A step of 1 leaves no room for a fraction.
    const int32_t fraction = Chance(70) ? 0 : Below(step < 0 ? -step : step);
    const int32_t magnitude = step < 0 ? -step : step;
    s.time = frames * magnitude + fraction;
    if (Chance(3)) {
      // The extra 1 makes even time 0 negative: 0 becomes -1 and 143 becomes -144.
      s.time = -s.time - 1;
    }
    if (Chance(20)) {
      // Fixed-point values, 0x10000 being 1. The other scenes keep the 0 from the cleared Scene.
      s.shutter = Pick({0x8000, 0x10000, 0x4000, -0x8000, Between(0, 0x10000)});
    }
    s.downsampleX = Pick(DOWNSAMPLE);
    // Equal factors are the common case, and unequal ones scale the two axes differently.
    s.downsampleY = Chance(70) ? s.downsampleX : Pick(DOWNSAMPLE);
    s.pixelAspect = Pick(ASPECT);
  }

  // Keys at times around the scene's, raw values over the valid ranges, edges included.
  std::vector<Key> Keys(const Scene& s, int32_t low, int32_t high,
                        const std::vector<int32_t>& edges) {
    // One key in most scenes, else 1 to 3, but never none.
    std::vector<Key> keys(size_t(1 + (Chance(60) ? 0 : Below(3))));
    const int32_t span = s.time > 0 ? s.time : 100;
    for (Key& key : keys) {
      // Spreads the keys on both sides of the frame: for time 100 they fall between -25 and 125.
      // Each is drawn by itself, so keys may be out of order or share a time. Times of 0 or less
      // use a span of 100.
      key.time = Between(-span / 4, span + span / 4);
      // One value in ten comes from the edge list, which a uniform draw over a wide range would
      // hardly ever hit.
      key.value = Chance(10) ? edges[size_t(Below(int32_t(edges.size())))] : Between(low, high);
    }
    return keys;
  }

  void MakeSliders(Scene& s) {
    // Chooses the top of the Amount range in 16.16 fixed point: 8x8 = 64 pixels allows 10000,
    // 32x32 = 1024 allows 400, and anything larger 200.
    const int32_t area = s.width * s.height;
    // Drops cost up to a box of the image each: fewer where the image is large.
    const int32_t maxAmount = area <= 64 ? 0x27100000 : (area <= 1024 ? 0x01900000 : 0x00C80000);
    // The entries follow the order of the parameters from PARAM_AMOUNT on. The last edge value
    // here is 300, so even a large image can get more than its limit of 200.
    s.sliders[0] = Keys(s, 0, maxAmount, {0, 0x3333, 0x00010000, 0x012C0000});
    s.sliders[1] = Keys(s, 0x1999, 0x000A0000, {0x1999, 0x00010000, 0x00020000, 0x000A0000});
    s.sliders[2] = Keys(s, -0x003C0000, 0x003C0000, {-0x003C0000, 0, 0x000A0000, 0x003C0000});
    s.sliders[3] = Keys(s, 0, 0x003C0000, {0, 0x000A0000, 0x001E0000, 0x003C0000});
    s.sliders[4] = Keys(s, 0, 0x001E0000, {0, 0x8000, 0x00010000, 0x00020000, 0x001E0000});
    s.sliders[5] = Keys(s, 0, 0x00010000, {0, 0x3333, 0x00010000});
    s.sliders[6] = Keys(s, 0, 0x00010000, {0, 0x5EB8, 0x8000, 0x00010000});
  }

  // Half of the scenes start from a fresh record, three in ten from the previous frame's and two
  // in ten from an arbitrary one.
  void MakeRecord(Scene& s) {
    s.recordTime = -1;
    s.recordTravel = 0.0;
    const int32_t pick = Below(10);
    if (pick < 3) {  // the previous frame: the cached path
      s.recordTime = FrameTimeOf(s, -1);
      // A product of whole numbers, at most 1048576 * 400, which a double holds exactly.
      s.recordTravel = double(Between(0, 0x00100000)) * double(1 + Below(400));
    } else if (pick < 5) {  // any record
      s.recordTime = Between(-5, 5000);
      // Dividing by 7 mostly gives travel with a fraction that has no exact binary form, so
      // rounding differences can show.
      s.recordTravel = double(Bits()) / 7.0;
    }
  }

  std::mt19937 random_;
  uint32_t seed_;
};

// Scenes kept from failures, and a few that must always hold.
const Scene PASTED_SCENES[] = {
    // Defaults at frame 12 of a new record, 8 bits.
    Scene{/*seed=*/0u,
          /*width=*/48,
          /*height=*/27,
          /*deep=*/false,
          /*inputPadding=*/0,
          /*inputBottomUp=*/false,
          /*outputPadding=*/4,
          /*outputBottomUp=*/false,
          /*input=*/0,
          /*inputSeed=*/5u,
          /*sliders=*/
          {{{{0, 0x012C0000}},
            {{0, 0x00010000}},
            {{0, 0x000A0000}},
            {{0, 0x000A0000}},
            {{0, 0x00020000}},
            {{0, 0x00003333}},
            {{0, 0x00010000}}}},
          /*time=*/12,
          /*timeStep=*/1,
          /*localTimeStep=*/1,
          /*timeScale=*/30u,
          /*shutter=*/0,
          /*downsampleX=*/{1, 1u},
          /*downsampleY=*/{1, 1u},
          /*pixelAspect=*/{1, 1u},
          /*recordTime=*/-1,
          /*recordTravel=*/0.0,
          /*frames=*/3,
          /*progressStopAt=*/0,
          /*progressCode=*/0},
    // Animated sliders, 16 bits, half resolution with non-square pixels, behind a mixed layer.
    Scene{/*seed=*/0u,
          /*width=*/33,
          /*height=*/17,
          /*deep=*/true,
          /*inputPadding=*/8,
          /*inputBottomUp=*/true,
          /*outputPadding=*/0,
          /*outputBottomUp=*/true,
          /*input=*/3,
          /*inputSeed=*/9u,
          /*sliders=*/
          {{{{0, 0x00C80000}, {90, 0x00100000}},
            {{0, 0x00008000}, {60, 0x00060000}},
            {{0, -0x003C0000}, {30, 0x003C0000}},
            {{0, 0}, {45, 0x003C0000}},
            {{0, 0x4000}, {20, 0x001E0000}},
            {{0, 0x00010000}},
            {{0, 0x00005EB8}}}},
          /*time=*/25,
          /*timeStep=*/2,
          /*localTimeStep=*/2,
          /*timeScale=*/24u,
          /*shutter=*/0x8000,
          /*downsampleX=*/{1, 2u},
          /*downsampleY=*/{1, 2u},
          /*pixelAspect=*/{10, 11u},
          /*recordTime=*/-1,
          /*recordTravel=*/0.0,
          /*frames=*/2,
          /*progressStopAt=*/0,
          /*progressCode=*/0},
    // A stop after drop 33 of a cached render.
    Scene{/*seed=*/0u,
          /*width=*/20,
          /*height=*/20,
          /*deep=*/false,
          /*inputPadding=*/0,
          /*inputBottomUp=*/false,
          /*outputPadding=*/0,
          /*outputBottomUp=*/false,
          /*input=*/2,
          /*inputSeed=*/3u,
          /*sliders=*/
          {{{{0, 0x000C0000}},
            {{0, 0x00030000}},
            {{0, 0x001E0000}},
            {{0, 0x003C0000}},
            {{0, 0x00050000}},
            {{0, 0x00010000}},
            {{0, 0x00008000}}}},
          /*time=*/40,
          /*timeStep=*/1,
          /*localTimeStep=*/1,
          /*timeScale=*/30u,
          /*shutter=*/0,
          /*downsampleX=*/{1, 1u},
          /*downsampleY=*/{1, 1u},
          /*pixelAspect=*/{1, 1u},
          /*recordTime=*/39,
          /*recordTravel=*/2555904.0,
          /*frames=*/1,
          /*progressStopAt=*/30,
          /*progressCode=*/517},
};

// EXPECT, not ASSERT, so that a failing scene does not hide the ones after it.
TEST(Equivalence, PastedScenesMatchTheReference) {
  for (const Scene& scene : PASTED_SCENES) {
    EXPECT_EQ(Compare(scene), "");
  }
}

// The number of random scenes; a few seconds in the Release build.
constexpr uint32_t RANDOM_SCENES = 800;

// Stops after three failing scenes, as each prints a full literal. A reported seed given to
// SceneMaker makes the same scene again.
TEST(Equivalence, RandomScenesMatchTheReference) {
  int failures = 0;
  for (uint32_t seed = 1; seed <= RANDOM_SCENES && failures < 3; ++seed) {
    const Scene scene = SceneMaker(seed).Make();
    const std::string differences = Compare(scene);
    if (!differences.empty()) {
      ++failures;
      ADD_FAILURE() << "scene " << seed << " renders differently:\n" << differences;
    }
  }
  ::testing::Test::RecordProperty("random_scenes", int(RANDOM_SCENES));
}

// --- Streaks and compositing alone ---------------------------------------------------------------

// Random streaks of every kind drawn straight into random images, including scales and
// coordinates no frame produces.
TEST(Equivalence, RandomStreaksMatchTheReference) {
  // A fixed seed: streak i is the same in every run, so the number in a failure message is enough
  // to find it again.
  std::mt19937 random(2026);
  auto bits = [&random]() { return static_cast<uint32_t>(random()); };
  // Splits the range into a million equal steps, starting at low.
  auto uniform = [&bits](float low, float high) {
    return low + (high - low) * static_cast<float>(bits() % 1000000u) / 1000000.0f;
  };
  harness::Host host;
  host.SetLogEnabled(false);
  const harness::CurrentHostScope scope(host);
  for (int i = 0; i < 3000; ++i) {
    const bool deep = (bits() & 1u) != 0;
    const bool under = (bits() & 2u) != 0;
    // Sides of 0 to 40 pixels, so empty images are included, with 0 to 2 pixels of padding.
    harness::ImageSpec spec{int32_t(bits() % 41), int32_t(bits() % 41), deep,
                            int32_t(bits() % 3) * (deep ? 8 : 4), (bits() & 4u) != 0};
    harness::Image image(spec);
    image.FillNoise(bits());
    if ((bits() & 8u) != 0) {  // transparent pixels: every composite is the colour
      image.SetBytes(std::vector<uint8_t>(image.Bytes().size(), 0));
    }
    PF_InData scaleIn{};
    const uint32_t dx = 1 + bits() % 4;
    // At least half of the streaks get the same factor on both axes.
    const uint32_t dy = (bits() & 16u) != 0 ? dx : 1 + bits() % 4;
    scaleIn.downsample_x = PF_RationalScale{1, dx};
    scaleIn.downsample_y = PF_RationalScale{1, dy};
    scaleIn.pixel_aspect_ratio = PF_RationalScale{int32_t(1 + bits() % 12), 1 + bits() % 12};
    RenderScale scale = MakeRenderScale(&scaleIn);
    // The four values are drawn separately, so the inverse scales no longer match the scales. An
    // implementation that computes one from the other would differ here.
    if (bits() % 10 == 0) {  // anything finite, negative scales included
      scale.scaleXF = uniform(-3, 3);
      scale.scaleYF = uniform(-3, 3);
      scale.invScaleXF = uniform(-3, 3);
      scale.invScaleYF = uniform(-3, 3);
    }
    // Whole numbers put end fades exactly on rows (factor 0) and pixels exactly on the edge of
    // the band (|d| = 1).
    const bool whole = bits() % 4 == 0;
    // The cast drops the fraction towards zero: 59.7 becomes 59 and -0.4 becomes 0.
    auto coordinate = [&]() {
      const float v = uniform(-60, 60);
      return whole ? static_cast<float>(static_cast<int32_t>(v)) : v;
    };
    // Half of the widths are thin, up to 1.5, and the others go up to 12. Whole-number streaks
    // replace this by 0 to 6, so a width of exactly 0 occurs.
    float halfWidth = (bits() & 32u) != 0 ? uniform(0, 1.5f) : uniform(0, 12);
    if (whole) {
      halfWidth = static_cast<float>(bits() % 7);
    }
    const float hx = coordinate(), hy = coordinate();
    // Half of the streaks have head and tail at the same x and so stand upright.
    const float tx = (bits() & 64u) != 0 ? hx : coordinate();
    const float ty = coordinate();
    // Must be taken before the drawing call, which changes the image in place; the reference draws
    // on its own copy made from these bytes.
    const std::vector<uint8_t> before = image.Bytes();
    std::vector<uint8_t> expected;
    if (deep) {
      // Only the first channel varies, from 0 to 32768; the fixed others differ from one another,
      // so swapped channels would show.
      const PF_Pixel16 colour{uint16_t(bits() % 32769), 25700, 28270, 32768};
      DrawStreak16(&host.InData(), &scale, halfWidth, hx, hy, tx, ty, colour, &image.World(),
                   under ? BlendUnder16 : BlendOver16);
      auto frame = reference::Frame<PF_Pixel16>::FromBytes(spec.width, spec.height, before);
      reference::DrawStreak16(scale, halfWidth, hx, hy, tx, ty, colour, frame,
                              under ? reference::Under16 : reference::Over16);
      expected = frame.Bytes();
    } else {
      const PF_Pixel colour{uint8_t(bits() % 256), 200, 220, 255};
      DrawStreak8(&host.InData(), &scale, halfWidth, hx, hy, tx, ty, colour, &image.World(),
                  under ? BlendUnder8 : BlendOver8);
      auto frame = reference::Frame<PF_Pixel>::FromBytes(spec.width, spec.height, before);
      reference::DrawStreak8(scale, halfWidth, hx, hy, tx, ty, colour, frame,
                             under ? reference::Under8 : reference::Over8);
      expected = frame.Bytes();
    }
    // Ends the test at the first difference and prints everything needed to draw that streak
    // again.
    ASSERT_EQ(image.Bytes(), expected)
        << "streak " << i << ": " << (deep ? "DrawStreak16 " : "DrawStreak8 ")
        << (under ? "under" : "over") << ", image " << spec.width << "x" << spec.height
        << ", scale {" << scale.scaleXF << ", " << scale.scaleYF << ", " << scale.invScaleXF << ", "
        << scale.invScaleYF << "}, halfWidth " << halfWidth << ", head (" << hx << ", " << hy
        << "), tail (" << tx << ", " << ty << ")";
    // Bytes and the comparison above say nothing about the gaps between rows, so writes past the
    // end of a row are looked for here.
    ASSERT_TRUE(image.CheckPadding().empty());
  }
}

// The four compositing functions against the rules, over random pixels and every pair of edge
// alphas; 16-bit values run over the whole 16-bit range, as a fuzzer passes them.
TEST(Equivalence, CompositingMatchesTheRules) {
  std::mt19937 random(7);
  auto bits = [&random]() { return static_cast<uint32_t>(random()); };
  // Zero, full, the middle and their neighbours, where rounding and special cases change over.
  const uint32_t edges8[] = {0, 1, 2, 127, 128, 254, 255};
  const uint32_t edges16[] = {0, 1, 2, 16384, 32767, 32768, 32769, 65535};
  for (int i = 0; i < 200000; ++i) {
    // Every fourth round draws both alphas from the edge lists: 50000 rounds for 49 pairs at 8
    // bits and 64 at 16, so each pair comes up many times.
    const bool edge = i % 4 == 0;
    const PF_Pixel u{uint8_t(edge ? edges8[bits() % 7] : bits()), uint8_t(bits()), uint8_t(bits()),
                     uint8_t(bits())};
    const PF_Pixel l{uint8_t(edge ? edges8[bits() % 7] : bits()), uint8_t(bits()), uint8_t(bits()),
                     uint8_t(bits())};
    PF_Pixel got{}, want{};
    BlendOver8(&u, &l, &got);
    reference::Over8(&u, &l, &want);
    // Compares all four channels at once, alpha included.
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "over8 " << i;
    BlendUnder8(&u, &l, &got);
    reference::Under8(&u, &l, &want);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "under8 " << i;

    // Even rounds stay within 0 to 32768, odd ones use all 16 bits. Edge rounds are all even, so
    // their alphas, up to 65535, go with colours of at most 32768.
    const uint32_t limit = i % 2 == 0 ? 32769u : 65536u;
    const PF_Pixel16 u16{uint16_t(edge ? edges16[bits() % 8] : bits() % limit),
                         uint16_t(bits() % limit), uint16_t(bits() % limit),
                         uint16_t(bits() % limit)};
    const PF_Pixel16 l16{uint16_t(edge ? edges16[bits() % 8] : bits() % limit),
                         uint16_t(bits() % limit), uint16_t(bits() % limit),
                         uint16_t(bits() % limit)};
    PF_Pixel16 got16{}, want16{};
    BlendOver16(&u16, &l16, &got16);
    reference::Over16(&u16, &l16, &want16);
    ASSERT_EQ(std::memcmp(&got16, &want16, sizeof got16), 0) << "over16 " << i;
    BlendUnder16(&u16, &l16, &got16);
    reference::Under16(&u16, &l16, &want16);
    ASSERT_EQ(std::memcmp(&got16, &want16, sizeof got16), 0) << "under16 " << i;
  }
}

}  // namespace
