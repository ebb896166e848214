/*
 * Turns a vextrel-render command line into an exit status. The arguments are parsed first, help
 * returns at once, and a named module is loaded before anything that uses its entry point. After
 * that control goes to the about text, the preview job or the plain frame renderer, and the last
 * two get their effect settings from the same helper. Deeper code reports bad input by throwing
 * UsageError, which the outermost function turns into one line and status 2.
 */
#include "tools/render_cli.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <set>

#include "tools/frame/errors.h"
#include "tools/cli_options.h"
#include "tools/effect_run.h"
#include "tools/frame/file_io.h"
#include "tools/frame/frame_name.h"
#include "tools/frame_range.h"
#include "tools/gbk_text.h"
#include "tools/image_files.h"
#include "tools/preview_job.h"
#include "tools/progress.h"

#if defined(__has_include)
#if __has_include("harness/module_loader.h") && defined(_WIN32)
#include "harness/module_loader.h"
// Defined only for Windows builds that can find the loader header; otherwise the loading code
// drops out and the entry point in Run stays null.
#define VEXTREL_CLI_LOADS_MODULES 1
#endif
#endif

namespace cli {
namespace {

constexpr const char* PROGRAM = "vextrel-render";

// The about text as a terminal shows it: UTF-8, each carriage return a line feed, and a final
// line feed.
std::string AboutForTerminal(const std::string& gbk) {
  std::string text = GbkToUtf8(gbk);
  for (char& c : text) {
    if (c == '\r') {
      c = '\n';
    }
  }
  return text + "\n";
}

// Shared by the preview and the frame renderer, so an option copied here reaches both.
EffectSettings SettingsFrom(const RenderOptions& options, PF_FilterProc entryPoint,
                            const CliHooks& hooks) {
  EffectSettings settings;
  settings.sliders = options.sliders;
  settings.timeStep = options.timeStep;
  // Without a local time step of its own, the layer uses the general one.
  settings.localTimeStep = options.localTimeStep.value_or(options.timeStep);
  settings.timeScale = options.timeScale;
  settings.shutter = options.shutter;
  settings.downsampleX = options.downsampleX;
  settings.downsampleY = options.downsampleY;
  settings.pixelAspect = options.pixelAspect;
  settings.record = options.record;
  settings.entryPoint = entryPoint;
  settings.prepareHost = hooks.prepareHost;
  return settings;
}

// Without a frame range the plan is a single frame, number 0, at options.time; timeStep then plays
// no part in the plan.
std::vector<FramePlan> PlanFor(const RenderOptions& options) {
  if (!options.frames) {
    return {FramePlan{0, options.time}};
  }
  return PlanFrames(*options.frames, options.timeStep);
}

// The folder part of a file name, as written ("" for the current folder).
std::string FolderOf(const std::string& path) {
  // u8path and u8string keep the name in UTF-8 whatever the system code page. The return type
  // relies on C++17, since in C++20 u8string no longer gives a std::string.
  return std::filesystem::u8path(path).parent_path().u8string();
}

void PrintRecord(const std::optional<RecordSetting>& record, PF_Err result, std::ostream& out) {
  if (record) {
    char travel[64];
    // 17 significant digits are enough to read back exactly the same double, so printed records
    // can be compared without rounding loss.
    std::snprintf(travel, sizeof(travel), "%.17g", record->travel);
    out << "record " << record->time << " " << travel << "\n";
  } else {
    out << "record none\n";
  }
  out << "result " << result << "\n";
}

// Renders every planned frame into --out; returns the exit status. Standard error carries only
// what went wrong (and a progress bar on a terminal), so that scripts can compare it.
int RenderFrames(const RenderOptions& options, PF_FilterProc entryPoint, const CliHooks& hooks,
                 std::ostream& out, std::ostream& err) {
  FrameName outName = ParseFrameName(options.out, "--out");
  const std::vector<FramePlan> plan = PlanFor(options);
  std::set<std::string> checkedFolders;
  // Checks the output folders before the input is loaded or a frame rendered, so a bad folder
  // fails early. The set lets each folder through once: 100 frames in one folder cost one check.
  for (const FramePlan& frame : plan) {
    std::string name = FormatFrameName(outName, frame.frame);
    if (checkedFolders.insert(FolderOf(name)).second) {
      CheckFolderWritable(name);
    }
  }
  Image input = LoadInputImage(options.input, options.depth, options.size, options.sizeGiven);
  ProgressStyle style =
      hooks.errIsTerminal && !options.quiet ? ProgressStyle::BAR : ProgressStyle::NONE;
  // The meter gets the number of runs the plan is split into, not options.jobs itself.
  ProgressMeter meter(err, style, static_cast<int64_t>(plan.size()),
                      static_cast<int>(SplitIntoRuns(plan.size(), options.jobs).size()),
                      hooks.terminalColumns, hooks.clock ? hooks.clock : SteadyClock());
  RangeSettings range;
  range.effect = SettingsFrom(options, entryPoint, hooks);
  range.jobs = options.jobs;
  range.numberedFrames = options.frames.has_value();
  // Only a pointer is stored, so the meter has to outlive the RenderRange call.
  range.meter = &meter;
  RangeReport report;
  try {
    report =
        RenderRange(range, input, plan, [&](size_t, const FramePlan& frame, const Image& output) {
          SaveOutputImage(FormatFrameName(outName, frame.frame), output);
        });
  } catch (...) {
    // Ends the progress display before the exception reaches RunRenderCli, which prints its
    // message to the same stream.
    meter.Finish();
    throw;
  }
  meter.Finish();
  for (const std::string& failure : report.failures) {
    err << PROGRAM << ": " << failure << "\n";
  }
  for (const std::string& problem : report.hostProblems) {
    err << PROGRAM << ": host check: " << problem << "\n";
  }
  if (options.printRecord) {
    PrintRecord(report.lastRecord, report.firstError, out);
  }
  // Either an effect error or a host problem alone is enough for status 1.
  return report.firstError == PF_Err_NONE && report.hostProblems.empty() ? 0 : 1;
}

#ifdef VEXTREL_CLI_LOADS_MODULES
// Keeps a loaded module for the duration of one command.
struct LoadedModule {
  harness::EffectModule module;
  // Unloads on every way out of Run, exceptions included. A null entry point means nothing was
  // loaded, so there is nothing to release.
  ~LoadedModule() {
    if (module.entry_point != nullptr) {
      harness::UnloadEffectModule(module);
    }
  }
};
#endif

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const CliHooks& hooks) {
  RenderOptions options = ParseRenderOptions(args);
  if (options.action == CliAction::HELP) {
    out << HelpText();
    return 0;
  }
  PF_FilterProc entryPoint = nullptr;
#ifdef VEXTREL_CLI_LOADS_MODULES
  // Declared at function level, not inside the if, so that the module stays loaded while the code
  // below calls through entryPoint.
  LoadedModule loaded;
  if (!options.modulePath.empty()) {
    loaded.module = harness::LoadEffectModule(options.modulePath);
    if (loaded.module.entry_point == nullptr) {
      throw UsageError("--module: " + options.modulePath + ": " + loaded.module.error);
    }
    entryPoint = loaded.module.entry_point;
  }
#endif
  if (options.action == CliAction::ABOUT || options.action == CliAction::ABOUT_RAW) {
    std::string about = AboutTextBytes(entryPoint);
    // The raw form writes the bytes as they come, with no conversion and no added line feed.
    out << (options.action == CliAction::ABOUT_RAW ? about : AboutForTerminal(about));
    return 0;
  }
  if (options.action == CliAction::PREVIEW) {
    return RunPreviewJob(options, SettingsFrom(options, entryPoint, hooks), hooks, out, err);
  }
  return RenderFrames(options, entryPoint, hooks, out, err);
}

}  // namespace

int RunRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CliHooks& hooks) {
  try {
    // Only the two exception types below become status 2; others pass on to the caller.
    return Run(args, out, err, hooks);
  } catch (const UsageError& error) {
    err << PROGRAM << ": " << error.what() << "\n";
    return 2;
  } catch (const std::bad_alloc&) {
    err << PROGRAM << ": not enough memory for images of this size\n";
    return 2;
  }
}

}  // namespace cli
