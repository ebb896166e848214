// fuzz-main-entry: a sequence of host commands run through MainEntry on the emulated host,
// decoded from the input: any selector, slider keys, time values, scale factors, sequence
// records (written into the held record, or restored from 16 arbitrary bytes), return_msg and
// out_flags contents, a null basic suite, progress stops and failing host calls.
//
// The decoder bounds only what would make a run slow: at most 16 commands, images up to 64x64,
// at most 10^4 frame steps in a travel sum (current_time is reduced modulo 10^4 local time steps)
// and Amount at most 300 (1500 drops, the default). The host keeps no call log (nothing here reads
// it) and keeps released guard-paged images for reuse, inaccessible in between.
//
// Checks, beyond the sanitizers and the guard page after the image: no command leaves a
// lifecycle problem (leaked or twice-disposed handles, check-outs never checked in, out_data
// fields written that the command may not write, bytes written outside an image, changed input
// pixels, an exception escaping MainEntry), and after a final set-down nothing at all.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "render/rain_params.h"

namespace {

constexpr int MAX_COMMANDS = 16;
constexpr int64_t MAX_FRAME_STEPS = 10000;
constexpr PF_Fixed MAX_AMOUNT = 0x012C0000;  // 300.0
// Released images kept for reuse: enough for every layout a run meets often.
constexpr size_t IMAGE_RESERVE = 16;

PF_Cmd DecodeSelector(fuzz::Input& in) {
  const uint8_t pick = in.U8() % 16;
  if (pick <= PF_Cmd_FRAME_SETDOWN) {
    return PF_Cmd(pick);
  }
  if (pick == 13 || pick == 14) {
    return PF_Cmd_RENDER;
  }
  return in.I32();  // 1000, -1, INT32_MIN, anything
}

harness::Image DecodeImage(fuzz::Input& in) {
  harness::ImageSpec spec;
  const uint8_t flags = in.U8();
  spec.deep = (flags & 1u) != 0;
  spec.bottomUp = (flags & 2u) != 0;
  spec.guardAfter = true;
  spec.width = int32_t(in.Below(65));
  spec.height = int32_t(in.Below(65));
  spec.rowPadding = int32_t(in.Below(4) * (spec.deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel)));
  harness::Image image(spec);
  switch ((flags >> 2) & 3u) {
    case 0:
      image.FillNoise(in.U32());
      break;
    case 1:  // opaque
      if (spec.deep) {
        image.Fill16(PF_Pixel16{32768, in.U16(), in.U16(), in.U16()});
      } else {
        image.Fill8(PF_Pixel{255, in.U8(), in.U8(), in.U8()});
      }
      break;
    case 2:  // transparent: zero bytes
      break;
    default:  // one arbitrary pixel everywhere
      if (spec.deep) {
        image.Fill16(PF_Pixel16{in.U16(), in.U16(), in.U16(), in.U16()});
      } else {
        image.Fill8(PF_Pixel{in.U8(), in.U8(), in.U8(), in.U8()});
      }
      break;
  }
  return image;
}

// Time values as given, except that a current time beyond 10^4 local steps is reduced modulo it.
void DecodeTimes(fuzz::Input& in, PF_InData& in_data) {
  in_data.current_time = in.I32();
  in_data.time_step = in.I32();
  in_data.local_time_step = in.Bit() ? in_data.time_step : in.I32();
  in_data.time_scale = in.U32();
  in_data.shutter_angle = in.I32();
  const int64_t step = in_data.local_time_step;
  if (step != 0) {
    const int64_t limit = MAX_FRAME_STEPS * (step < 0 ? -step : step);
    const int64_t time = in_data.current_time;
    if (time > limit || time < -limit) {
      in_data.current_time = static_cast<int32_t>(time % (limit + 1));
    }
  }
}

void DecodeScales(fuzz::Input& in, PF_InData& in_data) {
  in_data.downsample_x = PF_RationalScale{in.I32(), in.U32()};
  in_data.downsample_y = PF_RationalScale{in.I32(), in.U32()};
  in_data.pixel_aspect_ratio = PF_RationalScale{in.I32(), in.U32()};
}

void DecodeSliders(fuzz::Input& in, harness::Host& host) {
  for (int index = PARAM_AMOUNT; index < PARAM_COUNT; ++index) {
    std::vector<harness::Key> keys(in.Below(4));
    for (harness::Key& key : keys) {
      key.time = in.I32();
      key.value = in.I32();
      if (index == PARAM_AMOUNT && key.value > MAX_AMOUNT) {
        key.value %= MAX_AMOUNT + 1;
      }
    }
    host.SetKeys(index, std::move(keys));
  }
}

// Rewrites the held record, or, with none held, restores one from 16 arbitrary bytes as a host
// does when it reopens a project.
void DecodeRecord(fuzz::Input& in, harness::Host& host) {
  if (host.SequenceData() != nullptr) {
    const int32_t time = in.I32();
    host.WriteRecord(harness::SequenceRecord{time, in.F64()});
    return;
  }
  std::vector<uint8_t> bytes(16);
  for (uint8_t& byte : bytes) {
    byte = in.U8();
  }
  host.SetSequenceData(host.NewHostHandle(bytes));
}

void DecodeFault(fuzz::Input& in, harness::Host& host, std::string& history) {
  harness::FaultRule rule;
  rule.kind = static_cast<harness::CallKind>(in.Below(harness::CALL_KIND_COUNT));
  rule.nth = int32_t(1 + in.Below(64));
  // A failing call answers a nonzero code: a rule with code 0 would report success for a call
  // that did nothing (a check-out whose definition was never filled in).
  rule.code = in.I32();
  if (rule.code == PF_Err_NONE) {
    rule.code = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  rule.sticky = in.Bit();
  host.AddFault(rule);
  history += std::string(" fault ") + harness::CallKindName(rule.kind) + " #" +
             std::to_string(rule.nth) + (rule.sticky ? "+" : "") + " code " +
             std::to_string(rule.code);
}

// Arbitrary text, zero-terminated within the 256 bytes.
void DecodeMessage(fuzz::Input& in, PF_OutData& out_data) {
  const uint32_t length = in.U8();
  for (uint32_t i = 0; i < length; ++i) {
    out_data.return_msg[i] = static_cast<char>(in.U8() | 1u);
  }
  out_data.return_msg[length] = '\0';
}

// `history`: the commands run, with their faults, one per line.
void FailOnProblems(const std::vector<std::string>& problems, const std::string& history) {
  if (problems.empty()) {
    return;
  }
  std::fprintf(stderr, "commands:\n%s", history.c_str());
  for (const std::string& line : problems) {
    std::fprintf(stderr, "  %s\n", line.c_str());
  }
  fuzz::Fail("the lifecycle checker reported problems");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::SetGuardedImageReserve(IMAGE_RESERVE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  harness::Host host;
  host.SetLogEnabled(false);
  host.SetInput(DecodeImage(in));
  host.SetOutput(host.Input().Clone());
  SPBasicSuite* const basic = host.InData().pica_basicP;
  std::string history;

  for (int step = 0; step < MAX_COMMANDS && !in.Empty(); ++step) {
    const PF_Cmd cmd = DecodeSelector(in);
    history += "  " + harness::CommandName(cmd);
    const uint8_t what = in.U8();
    const uint8_t extras = (what & 0x80u) != 0 ? in.U8() : 0;
    if ((what & 0x01u) != 0) {
      DecodeTimes(in, host.InData());
    }
    if ((what & 0x02u) != 0) {
      DecodeScales(in, host.InData());
    }
    if ((what & 0x04u) != 0) {
      DecodeSliders(in, host);
    }
    if ((what & 0x08u) != 0) {
      DecodeRecord(in, host);
    }
    if ((what & 0x10u) != 0) {
      DecodeFault(in, host, history);
    }
    if ((what & 0x20u) != 0) {
      DecodeFault(in, host, history);
    }
    if ((what & 0x40u) != 0) {
      const int32_t at = in.U16();
      host.SetProgressStop(at, in.I32());
    }
    if ((extras & 0x04u) != 0) {
      host.NewOutput();
    }
    host.PrepareCommand();
    host.InData().pica_basicP = (extras & 0x01u) != 0 ? nullptr : basic;
    if ((extras & 0x02u) != 0) {
      DecodeMessage(in, host.OutData());
    }
    if ((extras & 0x08u) != 0) {
      host.OutData().out_flags = in.I32();
    }

    const harness::CommandResult result = host.Dispatch(MainEntry, cmd);
#ifdef FUZZ_AFTER_COMMAND  // the corpus replay (fuzz/corpus_frames.cpp) looks at every frame
    FUZZ_AFTER_COMMAND(host, cmd, result.err);
#endif
    history += " -> " + std::to_string(result.err) + "\n";
    if (cmd == PF_Cmd_PARAMS_SETUP) {
      host.AdoptRegisteredParams();  // as the host does after parameter set-up
    }
    FailOnProblems(result.problems, history);
    host.ClearFaults();
    host.ClearProgressStop();
    host.InData().pica_basicP = basic;
  }

  history += "  final SEQUENCE_SETDOWN\n";
  FailOnProblems(host.Run(MainEntry, PF_Cmd_SEQUENCE_SETDOWN).problems, history);
  FailOnProblems(host.LifecycleProblems(), history);
  return 0;
}
