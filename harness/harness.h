// The emulated host: everything one effect instance sees of its host (the records of a command,
// the callback tables, parameter values from keyframes, memory handles, images), a log of every
// call the effect makes, fault injection, and a lifecycle checker.
//
// Typical use:
//   harness::Host host;
//   host.SetInput(harness::Image(16, 9));
//   harness::EffectInstance effect(host, MainEntry);
//   effect.Start();            // global, parameter and sequence set-up
//   effect.Render(0);          // one frame at time 0, into a fresh output
//   effect.Finish();           // sequence and global set-down
//   EXPECT_TRUE(host.LifecycleProblems().empty());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/image.h"
#include "host/host.h"
#include "render/rain_params.h"

namespace harness {

// ---------------------------------------------------------------------------------------------
// Calls the effect can make, as logged and as targeted by fault injection.
enum class CallKind : int32_t {
  CHECKOUT_PARAM,  // args: index, what_time, time_step, time_scale
  CHECKIN_PARAM,   // args: index of the checked-out definition (-1 when unknown)
  ADD_PARAM,       // args: index argument, param_type, position given (1-based)
  PROGRESS,        // args: current, total
  ABORT,           // no args
  COPY,            // args: source width, source height, destination width, destination height
  NEW_HANDLE,      // args: size, handle id (0 when none was made)
  LOCK_HANDLE,     // args: handle id (0 when unknown)
  UNLOCK_HANDLE,   // args: handle id
  DISPOSE_HANDLE,  // args: handle id
  SQRT,            // value: the argument
  SPRINTF,         // args: length of the text written; text: that text
  STRCPY,          // args: length copied; text: the text copied
  ACQUIRE_SUITE,   // args: version; text: suite name
  RELEASE_SUITE,   // args: version; text: suite name
  UNEXPECTED,      // a callback the effect has no business calling; text: its name
};
constexpr int32_t CALL_KIND_COUNT = static_cast<int32_t>(CallKind::UNEXPECTED) + 1;
// "CheckoutParam", "NewHandle", ...; "?" for values out of range.
const char* CallKindName(CallKind kind);

struct CallRecord {
  CallKind kind = CallKind::UNEXPECTED;
  PF_Cmd command = -1;               // the command running at the time, -1 outside any command
  int32_t ordinal = 0;               // 1-based count of this kind since the command began
  std::array<int64_t, 4> args = {};  // per kind, see CallKind
  double value = 0.0;                // Sqrt's argument
  PF_Err result = PF_Err_NONE;       // the code returned; for pointer results 0, or the injected
                                     // code when a fault made the call yield null
  bool injected = false;             // a fault rule decided the result
  std::string text;                  // per kind, see CallKind
};

// Makes the nth call of `kind` fail with `code`, counting the calls of that kind made after the
// rule was added (so a rule added just before a command counts from that command's start), or,
// with `during` set to a command, only the calls made while that command runs (the count then
// starts again at every run of it, matching CallRecord::ordinal).
// Calls that yield a pointer (NewHandle, LockHandle) yield null instead of returning the code.
// With `sticky` every later call of the kind fails too. Several rules may be active at once.
// Calls that cannot report a failure (Unlock/DisposeHandle, ReleaseSuite, Sqrt, Sprintf, Strcpy)
// ignore rules.
constexpr PF_Cmd ANY_COMMAND = -1;
struct FaultRule {
  CallKind kind = CallKind::UNEXPECTED;
  int32_t nth = 1;
  PF_Err code = PF_Err_INTERNAL_STRUCT_DAMAGED;
  bool sticky = false;
  PF_Cmd during = ANY_COMMAND;
};

// One slider key: time in the units of the time_scale that the checkout call passes (key times
// are not converted: tests and tools use one time scale for keys and calls), raw 16.16 value.
struct Key {
  int32_t time = 0;
  PF_Fixed value = 0;
};

// Value of a key list at `time`: held before the first key and after the last; between keys
// C round(v0 + ((v1 - v0) * (t - t0)) / (t1 - t0)) in double on the raw values (ties away from
// zero). Keys are taken in time order; of keys at equal times the later one holds from then on.
// `fallback` when the list is empty.
PF_Fixed InterpolateKeys(const std::vector<Key>& keys, int32_t time, PF_Fixed fallback);

// A definition registered with add_param: a copy of what the effect passed, and its index argument.
struct RegisteredParam {
  PF_ParamIndex indexArgument = 0;
  PF_ParamDef def{};
};

struct HandleInfo {
  uint64_t id = 0;  // 1, 2, ... in order of creation
  uint64_t size = 0;
  bool hostMade = false;  // created by the host (passed in as already locked), not the effect
  bool disposed = false;
  int32_t locks = 0;  // lock calls minus unlock calls by the effect
};

// The RainCache fields the host can write and read back: never the 4 bytes between them.
struct SequenceRecord {
  int32_t time = 0;     // bytes 0..3
  double travel = 0.0;  // bytes 8..15
};

struct CommandResult {
  PF_Err err = PF_Err_NONE;
  std::vector<std::string> problems;  // lifecycle problems this command caused
};

// "ABOUT", "RENDER", ...; "command N" for others.
std::string CommandName(PF_Cmd cmd);

// ---------------------------------------------------------------------------------------------
// Owns the records of one effect instance. Not copyable or movable (the records point into it).
// One thread may use a host at a time; different hosts may run in parallel threads.
class Host {
 public:
  static constexpr int32_t FIRST_SLIDER = 1;  // sliders are params[1..7]

  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- Records, by reference, for tests that call the renderer or the dispatch directly. ---
  // in_data starts with: time 0, time_step and local_time_step 1, time_scale 30, total_time 300,
  // downsample 1/1, pixel aspect 1/1, shutter angle and phase 0, quality HI, field FRAME; its
  // callbacks, effect_ref and pica_basicP set. Tests may change any field; the host rewrites only
  // what PrepareCommand() lists.
  PF_InData& InData() { return inData_; }
  PF_OutData& OutData() { return outData_; }
  PF_ParamDef** Params() { return params_.data(); }  // argv-style, null at [PARAM_COUNT]
  PF_ParamDef& Param(PF_ParamIndex index) { return paramDefs_[static_cast<size_t>(index)]; }
  PF_LayerDef* OutputWorld() { return &output_.World(); }
  PF_UtilCallbacks& Utils() { return utils_; }
  SPBasicSuite& BasicSuite() { return basic_; }

  // --- Images. params[0]->u.ld follows the input image at every PrepareCommand(). ---
  void SetInput(Image image);
  Image& Input() { return input_; }
  // Replaces the output image; NewOutput() makes a fresh one of the same spec, all bytes 0.
  void SetOutput(Image image);
  void NewOutput();
  Image& Output() { return output_; }
  std::vector<uint8_t> OutputBytes() const { return output_.Bytes(); }
  bool SetInputBytes(const std::vector<uint8_t>& bytes) { return input_.SetBytes(bytes); }

  // --- Time: shorthands for the in_data fields. ---
  void SetTime(int32_t currentTime) { inData_.current_time = currentTime; }
  void SetTimeStep(int32_t timeStep);  // time_step and local_time_step
  void SetTimeScale(uint32_t timeScale) { inData_.time_scale = timeScale; }

  // --- Sliders (index 1..7). ---
  void SetKeys(PF_ParamIndex index, std::vector<Key> keys);
  // The value used when a slider has no keys, before any registration (a test calling the renderer
  // directly); once definitions are adopted their dephault takes its place.
  void SetDefaultValue(PF_ParamIndex index, PF_Fixed value);
  PF_Fixed ValueAt(PF_ParamIndex index, int32_t time) const;
  // The definitions registered with add_param, in order, since the last parameter set-up began.
  const std::vector<RegisteredParam>& Registered() const { return registered_; }
  // Builds params[1..] from the registered definitions in order (what the host does after
  // parameter set-up); their defaults become the slider defaults. False if none were registered.
  bool AdoptRegisteredParams();

  // --- Handles. ---
  // A handle as the host would pass one in (counts as locked); its block holds `bytes`.
  PF_Handle NewHostHandle(const std::vector<uint8_t>& bytes);
  // The handle that the host keeps in sequence_data between commands (taken from out_data after
  // every command; set here for a test that restores a record).
  PF_Handle SequenceData() const { return sequenceData_; }
  void SetSequenceData(PF_Handle handle) { sequenceData_ = handle; }
  // Writes only bytes 0..3 and 8..15 of the sequence_data block; false when there is none or it is
  // shorter than 16 bytes.
  bool WriteRecord(const SequenceRecord& record);
  std::optional<SequenceRecord> ReadRecord() const;
  // The block's bytes; empty for null, unknown or disposed handles.
  std::vector<uint8_t> HandleBytes(PF_Handle handle) const;
  std::optional<HandleInfo> InfoOf(PF_Handle handle) const;
  std::vector<HandleInfo> Handles() const;
  size_t LiveHandleCount() const;

  // --- Suites through pica_basicP. Acquiring a suite not provided fails. ---
  void ProvideSuite(const std::string& name, int32_t version, const void* suite);
  int32_t SuitesAcquired() const;  // acquire calls that succeeded
  int32_t SuitesReleased() const;  // release calls matching an acquired suite
  int32_t SuitesOutstanding() const { return SuitesAcquired() - SuitesReleased(); }

  // --- Progress. ---
  // progress returns `code` whenever current >= at_current (after the drop count); none by default.
  void SetProgressStop(int32_t atCurrent, PF_Err code);
  void ClearProgressStop();

  // --- Call log and fault injection. ---
  const std::vector<CallRecord>& Log() const { return log_; }
  std::vector<CallRecord> LogOf(CallKind kind) const;
  // Calls of `kind` since construction or ClearLog(), counted even when logging is off.
  int64_t CountOf(CallKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  void ClearLog();
  void SetLogEnabled(bool enabled) { logEnabled_ = enabled; }
  void AddFault(const FaultRule& rule);
  void ClearFaults();

  // --- Commands. ---
  // What the host does before a command: out_data cleared to zero except sequence_data and
  // global_data (the held handles); in_data.sequence_data, .global_data, .num_params, .width,
  // .height and .extent_hint set; params[0]->u.ld set to the input world; each slider's value set
  // to its value at current_time; per-command call counts restarted. A test may change any record
  // afterwards (for instance fill return_msg) and then call Dispatch().
  void PrepareCommand();
  // Runs one command through the entry point with this host's records, this host current on the
  // calling thread. Checks what the command left (see LifecycleProblems) and takes
  // out_data.sequence_data as the held handle. An exception escaping the entry point is caught,
  // reported as a problem, and returned as PF_Err_INTERNAL_STRUCT_DAMAGED.
  CommandResult Dispatch(PF_FilterProc entry, PF_Cmd cmd);
  // PrepareCommand() then Dispatch().
  CommandResult Run(PF_FilterProc entry, PF_Cmd cmd);

  // --- Lifecycle checker. ---
  // Every problem seen so far, one human-readable line each, plus the present state: handles that
  // are alive but not held in sequence_data/global_data (leaks), check-outs never checked in,
  // non-pixel bytes of the input or output image that were written. Problems found during
  // commands: handles disposed twice or used (lock/unlock/dispose) after disposal or unknown,
  // check-ins of unknown definitions or of altered ones, out_data fields that the command may not
  // write (about: return_msg; global set-up: my_version, out_flags; parameter set-up: num_params,
  // return_msg, out_flags; sequence set-up and re-set-up: sequence_data, return_msg, out_flags;
  // sequence set-down: sequence_data; render: return_msg, out_flags; others nothing), input
  // pixels changed, bad callback arguments, exceptions escaping. Empty when all is well.
  std::vector<std::string> LifecycleProblems() const;
  void ClearProblems();
  // Compare the input image's pixels before and after each command (on by default).
  void SetInputCheck(bool enabled) { inputCheck_ = enabled; }
  // Check every command as listed above (on by default); off, commands are only run, and only
  // an exception escaping or a missing entry point is reported.
  void SetLifecycleCheck(bool enabled) { lifecycleCheck_ = enabled; }

  // The host current on this thread (set during Dispatch or by a CurrentHostScope), or null.
  static Host* Current();

  // Internal state shared with the callback implementations.
  struct Impl;

 private:
  friend class CurrentHostScope;
  friend struct Callbacks;
  void InitRecords();
  PF_Handle MakeHandle(uint64_t size, bool hostMade);       // null when memory cannot be had
  void CheckCommand(PF_Cmd cmd, const PF_OutData& before);  // input: against input_before_
  void CheckState(std::vector<std::string>& problems) const;

  PF_InData inData_{};
  PF_OutData outData_{};
  PF_UtilCallbacks utils_{};
  SPBasicSuite basic_{};
  std::array<PF_ParamDef, PARAM_COUNT> paramDefs_{};
  std::array<PF_ParamDef*, PARAM_COUNT + 1> params_{};
  Image input_;
  Image output_;
  std::vector<uint8_t> inputBefore_;  // the input's pixel bytes as a command began
  PF_Handle sequenceData_ = nullptr;
  PF_Handle globalData_ = nullptr;

  std::array<std::vector<Key>, PARAM_COUNT> keys_{};
  std::array<PF_Fixed, PARAM_COUNT> defaultValues_{};
  std::vector<RegisteredParam> registered_;

  std::vector<CallRecord> log_;
  std::array<int64_t, CALL_KIND_COUNT> counts_{};
  bool logEnabled_ = true;
  size_t logCap_ = 1000000;
  bool inputCheck_ = true;
  bool lifecycleCheck_ = true;
  PF_Cmd currentCommand_ = -1;

  std::unique_ptr<Impl> impl_;
};

// Makes `host` current on this thread for the scope (restoring the previous one at the end), for
// tests that call the renderer or other code directly without Dispatch.
class CurrentHostScope {
 public:
  explicit CurrentHostScope(Host& host);
  ~CurrentHostScope();
  CurrentHostScope(const CurrentHostScope&) = delete;
  CurrentHostScope& operator=(const CurrentHostScope&) = delete;

 private:
  Host* previous_;
};

// ---------------------------------------------------------------------------------------------
// Drives an effect as the real host does, only through its entry point (MainEntry natively, a
// pointer from the loaded module on Windows). Each step runs through Host::Run, so the lifecycle
// checker sees every command.
class EffectInstance {
 public:
  EffectInstance(Host& host, PF_FilterProc entry) : host_(host), entry_(entry) {}

  PF_Err About();
  PF_Err GlobalSetup();  // notes my_version and out_flags
  PF_Err ParamsSetup();  // then Host::AdoptRegisteredParams()
  PF_Err SequenceSetup();
  PF_Err SequenceResetup();
  PF_Err SequenceSetdown();
  PF_Err GlobalSetdown();
  // One frame at `time` (current_time), into a fresh output image of the output's spec.
  PF_Err Render(int32_t time);
  // Global, parameter and sequence set-up, stopping at the first error.
  PF_Err Start();
  // Sequence and global set-down; the first error, or 0.
  PF_Err Finish();

  uint32_t Version() const { return version_; }
  // The sequence record (written after sequence set-up, for `--record TIME,TRAVEL`).
  bool WriteRecord(const SequenceRecord& record) { return host_.WriteRecord(record); }
  std::optional<SequenceRecord> ReadRecord() const { return host_.ReadRecord(); }
  // The about text written by the last About().
  std::string AboutText() const { return about_; }

  Host& GetHost() { return host_; }
  PF_Err Command(PF_Cmd cmd) { return host_.Run(entry_, cmd).err; }

 private:
  Host& host_;
  PF_FilterProc entry_;
  uint32_t version_ = 0;
  std::string about_;
};

}  // namespace harness
