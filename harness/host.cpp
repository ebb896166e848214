/*
 * Emulates the host side of an effect plug-in: it owns the input and output images, the parameter
 * records and the handle memory, calls the effect's entry point with them and reports what the
 * effect did wrong. A command goes through Run, where PrepareCommand refreshes the records and
 * Dispatch makes the call, adopts the sequence and global handles the effect left behind and, if
 * checks are on, hands over to CheckCommand. Problems collect in one list in Impl, and Dispatch
 * returns the part added by its own command. Handle entries stay registered until the host is
 * destroyed, so a stale handle can still be told from an unknown one. Each thread has its own
 * current host, set for the length of an entry point call.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "harness/host_state.h"

namespace harness {

namespace {

// Set through CurrentHostScope, so it is null on a thread that is not inside a scope. Being
// thread-local, hosts on different threads do not disturb each other.
thread_local Host* gCurrentHost = nullptr;

// Smallest block that WriteRecord and ReadRecord accept: `time` is stored at byte 0 and `travel`
// at byte 8.
constexpr int32_t RECORD_SIZE = 16;

struct OutField {
  // Must match the spelling used in WritableOutFields, because the two are compared as strings.
  const char* name;
  size_t offset;
  size_t size;
};

// Takes name, offset and size from the one member token, so the three cannot drift apart. A member
// left out of the table below would be reported as padding bytes.
#define VEXTREL_OUT_FIELD(member)                                     \
  OutField {                                                          \
#member, offsetof(PF_OutData, member), sizeof(PF_OutData::member) \
  }
const OutField OUT_FIELDS[] = {
    VEXTREL_OUT_FIELD(my_version),    VEXTREL_OUT_FIELD(name),
    VEXTREL_OUT_FIELD(global_data),   VEXTREL_OUT_FIELD(num_params),
    VEXTREL_OUT_FIELD(sequence_data), VEXTREL_OUT_FIELD(flat_sdata_size),
    VEXTREL_OUT_FIELD(frame_data),    VEXTREL_OUT_FIELD(width),
    VEXTREL_OUT_FIELD(height),        VEXTREL_OUT_FIELD(origin),
    VEXTREL_OUT_FIELD(out_flags),     VEXTREL_OUT_FIELD(return_msg),
    VEXTREL_OUT_FIELD(start_sampL),   VEXTREL_OUT_FIELD(dur_sampL),
    VEXTREL_OUT_FIELD(dest_snd),      VEXTREL_OUT_FIELD(out_flags2),
};
#undef VEXTREL_OUT_FIELD

// The out_data fields that each command may write.
std::vector<std::string> WritableOutFields(PF_Cmd cmd) {
  // Names fields that CheckCommand lets change. A command without a case gets an empty list, so
  // any changed byte of out_data is then a problem. GLOBAL_SETUP, for example, may change
  // out_flags but not return_msg.
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return {"return_msg"};
    case PF_Cmd_GLOBAL_SETUP:
      return {"my_version", "out_flags"};
    case PF_Cmd_PARAMS_SETUP:
      return {"num_params", "return_msg", "out_flags"};
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_SEQUENCE_RESETUP:
      return {"sequence_data", "return_msg", "out_flags"};
    case PF_Cmd_SEQUENCE_SETDOWN:
      return {"sequence_data"};
    case PF_Cmd_RENDER:
      return {"return_msg", "out_flags"};
    default:
      return {};
  }
}

// The name of the field holding byte `offset` of PF_OutData, or a description of the gap.
std::string OutFieldAt(size_t offset) {
  for (const OutField& field : OUT_FIELDS) {
    // The range is half open: a field at offset 8 with size 4 owns bytes 8 to 11, and byte 12
    // belongs to the next field or to a gap.
    if (offset >= field.offset && offset < field.offset + field.size) {
      return field.name;
    }
  }
  return "padding byte " + std::to_string(offset);
}

// A plain membership test; CheckCommand also uses it on its list of fields already reported.
bool IsWritable(const std::vector<std::string>& writable, const std::string& name) {
  return std::find(writable.begin(), writable.end(), name) != writable.end();
}

}  // namespace

// The names are indexed by the enum's value, so their order must follow CallKind. Too many names
// fail to compile, but a missing one would leave a null pointer at the end of the array.
const char* CallKindName(CallKind kind) {
  static const char* const NAMES[CALL_KIND_COUNT] = {
      "CheckoutParam", "CheckinParam", "AddParam",     "Progress",      "Abort", "Copy",
      "NewHandle",     "LockHandle",   "UnlockHandle", "DisposeHandle", "Sqrt",  "Sprintf",
      "Strcpy",        "AcquireSuite", "ReleaseSuite", "Unexpected",
  };
  // The range check comes before the lookup, so a value cast from outside the enum gives "?"
  // instead of a read past the table.
  const auto index = static_cast<int32_t>(kind);
  return index >= 0 && index < CALL_KIND_COUNT ? NAMES[index] : "?";
}

// A name's position is the command's numeric value, so unused numbers need an entry too. Values
// outside the table, including -1, which Dispatch stores between commands, come out as "command
// -1" and the like.
std::string CommandName(PF_Cmd cmd) {
  static const char* const NAMES[] = {
      "ABOUT",          "GLOBAL_SETUP",     "UNUSED_0",         "GLOBAL_SETDOWN",   "PARAMS_SETUP",
      "SEQUENCE_SETUP", "SEQUENCE_RESETUP", "SEQUENCE_FLATTEN", "SEQUENCE_SETDOWN", "DO_DIALOG",
      "FRAME_SETUP",    "RENDER",           "FRAME_SETDOWN",
  };
  if (cmd >= 0 && cmd < static_cast<PF_Cmd>(sizeof(NAMES) / sizeof(NAMES[0]))) {
    return NAMES[cmd];
  }
  return "command " + std::to_string(cmd);
}

// Piecewise linear value at `time`, held constant before the first key and after the last. With
// keys (0, 0) and (10, 100), time 3 gives 0 + 100 * 3 / 10 = 30, time -5 gives 0 and time 12 gives
// 100. Without keys the fallback is returned.
PF_Fixed InterpolateKeys(const std::vector<Key>& keys, int32_t time, PF_Fixed fallback) {
  if (keys.empty()) {
    return fallback;
  }
  auto earlier = [](const Key& a, const Key& b) { return a.time < b.time; };
  // Unsorted keys are sorted in a copy and passed in again; the second call finds them sorted, so
  // the recursion is one level deep. The sort is stable, which keeps keys of equal time in their
  // given order, and that order decides which one counts.
  if (!std::is_sorted(keys.begin(), keys.end(), earlier)) {
    std::vector<Key> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(), earlier);
    return InterpolateKeys(sorted, time, fallback);
  }
  // The first key later than `time`; the one before it (the last of equal times) starts the span.
  const auto next = std::upper_bound(keys.begin(), keys.end(), time,
                                     [](int32_t t, const Key& key) { return t < key.time; });
  if (next == keys.begin()) {
    return keys.front().value;
  }
  if (next == keys.end()) {
    return keys.back().value;
  }
  // k0.time <= time < k1.time holds here, so the divisor t1 - t0 is above zero even when several
  // keys share a time.
  const Key& k0 = *(next - 1);
  const Key& k1 = *next;
  // Doubles are used because the difference and product of two PF_Fixed values could overflow in
  // 32-bit arithmetic.
  const double v0 = k0.value;
  const double v1 = k1.value;
  const double t = time;
  const double t0 = k0.time;
  const double t1 = k1.time;
  // The result lies between v0 and v1, so the conversion cannot overflow.
  return static_cast<PF_Fixed>(std::round(v0 + ((v1 - v0) * (t - t0)) / (t1 - t0)));
}

// Looks the address up without dereferencing it, so any pointer value an effect passes can be
// tested. Disposed handles are still found; callers that need live memory must check `disposed`
// themselves.
HandleEntry* FindHandle(Host::Impl& state, PF_Handle handle) {
  if (handle == nullptr) {
    return nullptr;
  }
  const auto found = state.handleByAddress.find(handle);
  return found != state.handleByAddress.end() ? found->second : nullptr;
}

// --- Host --------------------------------------------------------------------------------------

Host::Host() : impl_(new Impl) {
  InitRecords();
}

// Frees the block of each entry whether or not it is marked disposed, so whoever disposes a handle
// must leave in `block` either memory still owned here or null.
Host::~Host() {
  for (const auto& entry : impl_->handles) {
    std::free(entry->block);
  }
  // Another host may be current on this thread, so the pointer is cleared only if it names this
  // one.
  if (gCurrentHost == this) {
    gCurrentHost = nullptr;
  }
}

// Sets the records to a fixed starting state. The tag stores `this` and params_ points into
// paramDefs_, so both are tied to the address of this object.
void Host::InitRecords() {
  impl_->tag.host = this;
  // The reset has to come before InstallCallbacks, or it would wipe the callbacks just installed.
  inData_ = PF_InData{};
  InstallCallbacks(inData_, utils_, basic_);
  inData_.effect_ref = reinterpret_cast<PF_ProgPtr>(&impl_->tag);
  inData_.quality = PF_Quality_HI;
  inData_.version = PF_SpecVersion{13, 28};
  inData_.appl_id = 0x46585443;  // 'FXTC'
  inData_.num_params = PARAM_COUNT;
  inData_.current_time = 0;
  inData_.time_step = 1;
  inData_.local_time_step = 1;
  // With 30 time units to the second, 300 units make ten seconds.
  inData_.total_time = 300;
  inData_.time_scale = 30;
  inData_.field = PF_Field_FRAME;
  inData_.shutter_angle = 0;
  inData_.shutter_phase = 0;
  inData_.downsample_x = PF_RationalScale{1, 1};
  inData_.downsample_y = PF_RationalScale{1, 1};
  inData_.pixel_aspect_ratio = PF_RationalScale{1, 1};
  outData_ = PF_OutData{};

  for (int32_t i = 0; i < PARAM_COUNT; ++i) {
    PF_ParamDef& def = paramDefs_[static_cast<size_t>(i)];
    def = PF_ParamDef{};
    // Parameter 0 is the input layer and the rest start as sliders, until AdoptRegisteredParams
    // replaces them with the effect's own definitions.
    def.param_type = i == 0 ? PF_Param_LAYER : PF_Param_FIX_SLIDER;
    def.uu.id = i;
    params_[static_cast<size_t>(i)] = &def;
  }
  // params_ has one slot more than there are parameters, and this null ends the list.
  params_[PARAM_COUNT] = nullptr;
}

Host* Host::Current() {
  return gCurrentHost;
}

// Remembers the previous host so that scopes can nest: a host run from inside another host's
// command leaves the outer one current again afterwards. The scope must end on the thread that
// began it.
CurrentHostScope::CurrentHostScope(Host& host) : previous_(gCurrentHost) {
  gCurrentHost = &host;
}

CurrentHostScope::~CurrentHostScope() {
  gCurrentHost = previous_;
}

void Host::SetInput(Image image) {
  input_ = std::move(image);
  // The layer parameter describes the input's pixels, so it has to follow the new image; the old
  // image's memory was released by the assignment.
  paramDefs_[0].u.ld = input_.World();
}

void Host::SetOutput(Image image) {
  output_ = std::move(image);
}

void Host::NewOutput() {
  // The data pointer is null in an image that has been moved from, and there is then nothing to
  // clear.
  if (output_.World().data != nullptr) {
    output_.Clear();  // the same as a new image of the spec, without new memory
  } else {
    output_ = Image(output_.Spec());
  }
}

void Host::SetTimeStep(int32_t timeStep) {
  inData_.time_step = timeStep;
  inData_.local_time_step = timeStep;
}

static void CheckSliderIndex(PF_ParamIndex index) {
  // Parameter 0 is a layer and has no keys or default value. A wrong index stops the program at
  // once instead of reaching the arrays.
  if (index < Host::FIRST_SLIDER || index >= PARAM_COUNT) {
    std::abort();
  }
}

void Host::SetKeys(PF_ParamIndex index, std::vector<Key> keys) {
  CheckSliderIndex(index);
  // Sorting once here lets InterpolateKeys work on the stored keys without a copy at each lookup.
  // Of several keys with equal time, the last one given takes effect from that time on.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return a.time < b.time; });
  keys_[static_cast<size_t>(index)] = std::move(keys);
}

void Host::SetDefaultValue(PF_ParamIndex index, PF_Fixed value) {
  CheckSliderIndex(index);
  defaultValues_[static_cast<size_t>(index)] = value;
}

PF_Fixed Host::ValueAt(PF_ParamIndex index, int32_t time) const {
  CheckSliderIndex(index);
  const auto i = static_cast<size_t>(index);
  return InterpolateKeys(keys_[i], time, defaultValues_[i]);
}

// Turns what the effect registered into the host's parameter definitions and defaults. False means
// nothing was registered and nothing changed; true is returned even when some did not fit.
bool Host::AdoptRegisteredParams() {
  if (registered_.empty()) {
    return false;
  }
  if (registered_.size() > size_t(PARAM_COUNT - 1)) {
    impl_->problems.push_back("the effect registered " + std::to_string(registered_.size()) +
                              " parameters; the host has room for " +
                              std::to_string(PARAM_COUNT - 1));
  }
  // The entry at position 0 becomes parameter 1, since slot 0 is the input layer. Entries beyond
  // the last slot are dropped after the problem above is recorded.
  for (size_t i = 0; i < registered_.size() && i + 1 < size_t(PARAM_COUNT); ++i) {
    paramDefs_[i + 1] = registered_[i].def;
    defaultValues_[i + 1] = registered_[i].def.u.fd.dephault;
  }
  return true;
}

// --- Handles -----------------------------------------------------------------------------------

PF_Handle Host::MakeHandle(uint64_t size, bool hostMade) {
  // malloc may return null for a size of zero, which would look like a failure, so one byte is
  // requested. The entry still records size 0. The contents are not initialised.
  void* block = std::malloc(size != 0 ? size_t(size) : 1);
  if (block == nullptr) {
    return nullptr;
  }
  auto entry = std::make_unique<HandleEntry>();
  entry->block = block;
  // Entries are appended and not removed here, so ids run 1, 2, 3 in order of creation.
  entry->id = impl_->handles.size() + 1;
  entry->size = size;
  entry->hostMade = hostMade;
  // The handle is the address of a member inside the heap-allocated entry. It stays valid when the
  // vector grows, because only the unique_ptr moves, not the entry.
  auto handle = reinterpret_cast<PF_Handle>(&entry->block);
  // The map must take its raw pointer before the next line moves the entry away and leaves it
  // null.
  impl_->handleByAddress[handle] = entry.get();
  impl_->handles.push_back(std::move(entry));
  return handle;
}

// Returns null if the allocation fails; empty input still gives a real handle, of size 0.
PF_Handle Host::NewHostHandle(const std::vector<uint8_t>& bytes) {
  PF_Handle handle = MakeHandle(bytes.size(), true);
  if (handle != nullptr && !bytes.empty()) {
    std::memcpy(*handle, bytes.data(), bytes.size());
  }
  return handle;
}

// Writes into the block behind the current sequence handle. It returns false and changes nothing
// if that handle is null, unknown, disposed or smaller than a record.
bool Host::WriteRecord(const SequenceRecord& record) {
  const HandleEntry* entry = FindHandle(*impl_, sequenceData_);
  if (entry == nullptr || entry->disposed || entry->size < RECORD_SIZE) {
    return false;
  }
  auto* block = static_cast<uint8_t*>(entry->block);
  // Copied with memcpy field by field, so the layout in the block does not depend on how
  // SequenceRecord is laid out in memory.
  std::memcpy(block, &record.time, sizeof(record.time));
  std::memcpy(block + 8, &record.travel, sizeof(record.travel));
  return true;
}

std::optional<SequenceRecord> Host::ReadRecord() const {
  const HandleEntry* entry = FindHandle(*impl_, sequenceData_);
  if (entry == nullptr || entry->disposed || entry->size < RECORD_SIZE) {
    return std::nullopt;
  }
  const auto* block = static_cast<const uint8_t*>(entry->block);
  SequenceRecord record;
  std::memcpy(&record.time, block, sizeof(record.time));
  std::memcpy(&record.travel, block + 8, sizeof(record.travel));
  return record;
}

// An empty result can mean an unknown handle, a disposed one or a block of size 0; InfoOf tells
// these apart.
std::vector<uint8_t> Host::HandleBytes(PF_Handle handle) const {
  const HandleEntry* entry = FindHandle(*impl_, handle);
  if (entry == nullptr || entry->disposed) {
    return {};
  }
  const auto* block = static_cast<const uint8_t*>(entry->block);
  return std::vector<uint8_t>(block, block + entry->size);
}

static HandleInfo InfoFromEntry(const HandleEntry& entry) {
  HandleInfo info;
  info.id = entry.id;
  info.size = entry.size;
  info.hostMade = entry.hostMade;
  info.disposed = entry.disposed;
  info.locks = entry.locks;
  return info;
}

// Disposed handles still give their info, with `disposed` set; nullopt means that the host did not
// make the handle.
std::optional<HandleInfo> Host::InfoOf(PF_Handle handle) const {
  const HandleEntry* entry = FindHandle(*impl_, handle);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return InfoFromEntry(*entry);
}

std::vector<HandleInfo> Host::Handles() const {
  std::vector<HandleInfo> infos;
  for (const auto& entry : impl_->handles) {
    infos.push_back(InfoFromEntry(*entry));
  }
  return infos;
}

size_t Host::LiveHandleCount() const {
  return size_t(std::count_if(impl_->handles.begin(), impl_->handles.end(),
                              [](const auto& entry) { return !entry->disposed; }));
}

// --- Suites, progress, log, faults -------------------------------------------------------------

void Host::ProvideSuite(const std::string& name, int32_t version, const void* suite) {
  // Suites are keyed by name alone, so a second call with the same name replaces the version and
  // pointer and resets the outstanding count. The pointer is stored as it is, so the suite must
  // outlive its use by the host.
  impl_->suites[name] = ProvidedSuite{version, suite, 0};
}

int32_t Host::SuitesAcquired() const {
  return impl_->suitesAcquired;
}

int32_t Host::SuitesReleased() const {
  return impl_->suitesReleased;
}

void Host::SetProgressStop(int32_t atCurrent, PF_Err code) {
  impl_->progressStop = std::make_pair(atCurrent, code);
}

void Host::ClearProgressStop() {
  impl_->progressStop.reset();
}

std::vector<CallRecord> Host::LogOf(CallKind kind) const {
  std::vector<CallRecord> records;
  for (const CallRecord& record : log_) {
    if (record.kind == kind) {
      records.push_back(record);
    }
  }
  return records;
}

void Host::ClearLog() {
  // The totals by kind are cleared along with the records so that the two agree.
  log_.clear();
  counts_.fill(0);
}

void Host::AddFault(const FaultRule& rule) {
  // The rule starts with nothing seen; Dispatch sets the count back to zero at each command the
  // rule's `during` names.
  impl_->rules.push_back(ActiveRule{rule, 0});
}

void Host::ClearFaults() {
  impl_->rules.clear();
}

// --- Commands ----------------------------------------------------------------------------------

void Host::PrepareCommand() {
  // Zeroes the gaps between fields as well, since CheckCommand compares the whole record byte by
  // byte.
  std::memset(&outData_, 0, sizeof(outData_));
  outData_.sequence_data = sequenceData_;
  outData_.global_data = globalData_;

  inData_.sequence_data = sequenceData_;
  inData_.global_data = globalData_;
  inData_.num_params = PARAM_COUNT;
  inData_.width = input_.Width();
  inData_.height = input_.Height();
  inData_.extent_hint = PF_LRect{0, 0, input_.Width(), input_.Height()};

  for (int32_t i = 0; i < PARAM_COUNT; ++i) {
    // The effect gets params_ and the definitions as writable memory, so the pointers and the
    // layer entry are set again for each command.
    params_[static_cast<size_t>(i)] = &paramDefs_[static_cast<size_t>(i)];
  }
  params_[PARAM_COUNT] = nullptr;
  paramDefs_[0].param_type = PF_Param_LAYER;
  paramDefs_[0].u.ld = input_.World();
  for (int32_t i = FIRST_SLIDER; i < PARAM_COUNT; ++i) {
    // Slider values are worked out afresh at the current time, so changes to keys, defaults or
    // time show up at the next prepared command.
    paramDefs_[static_cast<size_t>(i)].u.fd.value = ValueAt(i, inData_.current_time);
  }
}

// Calls the entry point with the records as they stand, without refreshing them. Whatever happens,
// the result carries the problems added since the start of the call, so the list must not be
// shortened while the command runs.
CommandResult Host::Dispatch(PF_FilterProc entry, PF_Cmd cmd) {
  const size_t problemsBefore = impl_->problems.size();
  CommandResult result;
  if (entry == nullptr) {
    impl_->problems.push_back("no entry point to call for " + CommandName(cmd));
    result.err = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    const CurrentHostScope scope(*this);
    PF_OutData before;
    // Copied as raw bytes because a structure assignment need not copy the gaps, and CheckCommand
    // compares those too.
    std::memcpy(&before, &outData_, sizeof(before));
    if (lifecycleCheck_ && inputCheck_) {
      // Taken before the call so that CheckCommand can tell whether the effect wrote to its input.
      input_.CopyBytes(&inputBefore_);
    }
    impl_->commandCounts.fill(0);
    for (ActiveRule& active : impl_->rules) {
      if (active.rule.during == cmd) {
        active.seen = 0;
      }
    }
    if (cmd == PF_Cmd_PARAMS_SETUP) {
      // A repeated PARAMS_SETUP starts from an empty list instead of adding to the one from the
      // previous run.
      registered_.clear();
    }
    currentCommand_ = cmd;
    try {
      result.err = entry(cmd, &inData_, &outData_, params_.data(), &output_.World(), nullptr);
    } catch (const std::exception& error) {
      impl_->problems.push_back("an exception escaped the entry point during " + CommandName(cmd) +
                                ": " + error.what());
      // Exceptions are turned into an error code here, so the steps below, including the checks,
      // still run after one.
      result.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
      impl_->problems.push_back("an exception escaped the entry point during " + CommandName(cmd));
      result.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    currentCommand_ = -1;
    // Must come before CheckCommand: the leak check counts a handle as held only if it equals
    // sequenceData_ or globalData_, so one created by this command would otherwise be reported as
    // leaked.
    sequenceData_ = outData_.sequence_data;
    globalData_ = outData_.global_data;
    if (lifecycleCheck_) {
      CheckCommand(cmd, before);
    }
  }
  result.problems.assign(impl_->problems.begin() + ptrdiff_t(problemsBefore),
                         impl_->problems.end());
  return result;
}

CommandResult Host::Run(PF_FilterProc entry, PF_Cmd cmd) {
  PrepareCommand();
  return Dispatch(entry, cmd);
}

void Host::CheckCommand(PF_Cmd cmd, const PF_OutData& before) {
  std::vector<std::string>& problems = impl_->problems;
  const std::string during = " during " + CommandName(cmd);

  // out_data fields the command may not write, compared byte by byte (gaps included).
  const std::vector<std::string> writable = WritableOutFields(cmd);
  const auto* oldBytes = reinterpret_cast<const uint8_t*>(&before);
  const auto* newBytes = reinterpret_cast<const uint8_t*>(&outData_);
  std::vector<std::string> written;
  for (size_t i = 0; i < sizeof(PF_OutData); ++i) {
    // Only a changed value can be noticed; writing the value that was already there leaves no
    // trace.
    if (oldBytes[i] == newBytes[i]) {
      continue;
    }
    const std::string field = OutFieldAt(i);
    // A field of several bytes is listed once, at its first changed byte. If out_flags changes
    // during SEQUENCE_SETDOWN, that gives one problem however many of its bytes differ.
    if (!IsWritable(writable, field) && !IsWritable(written, field)) {
      written.push_back(field);
    }
  }
  for (const std::string& field : written) {
    problems.push_back("out_data." + field + " written" + during + ", which must not write it");
  }

  // A null sequence handle is accepted; a non-null one must be known to the host and still alive.
  if (outData_.sequence_data != nullptr) {
    const HandleEntry* held = FindHandle(*impl_, outData_.sequence_data);
    if (held == nullptr) {
      problems.push_back("out_data.sequence_data holds a handle the host never made" + during);
    } else if (held->disposed) {
      problems.push_back("out_data.sequence_data holds disposed handle " +
                         std::to_string(held->id) + during);
    }
  }
  if (inputCheck_ && !input_.HasBytes(inputBefore_)) {
    problems.push_back("input pixels changed" + during);
  }

  std::vector<std::string> state;
  // Has to run before the clean-up below, which removes the very traces it looks for.
  CheckState(state);
  for (const std::string& line : state) {
    problems.push_back(line + " (after " + CommandName(cmd) + ")");
  }
  // Report each of these once: mark leaks, forget unbalanced check-outs, restore sentinels.
  for (const auto& entry : impl_->handles) {
    if (!entry->disposed && static_cast<void*>(&entry->block) != sequenceData_ &&
        static_cast<void*>(&entry->block) != globalData_) {
      entry->leakReported = true;
    }
  }
  impl_->checkouts.clear();
  input_.RestorePadding();
  output_.RestorePadding();
}

// Adds the faults visible in the present state without changing that state: handles held nowhere,
// open check-outs and damaged image padding. CheckCommand does the marking and restoring
// afterwards.
void Host::CheckState(std::vector<std::string>& problems) const {
  for (const auto& entry : impl_->handles) {
    const void* handle = &entry->block;
    if (!entry->disposed && !entry->leakReported && handle != sequenceData_ &&
        handle != globalData_) {
      problems.push_back("handle " + std::to_string(entry->id) + " (" +
                         std::to_string(entry->size) + " bytes) leaked: alive but held nowhere");
    }
  }
  for (const Checkout& checkout : impl_->checkouts) {
    problems.push_back("checkout of parameter " + std::to_string(checkout.index) +
                       " never checked in");
  }
  for (std::string& line : input_.CheckPadding("input")) {
    problems.push_back(std::move(line));
  }
  for (std::string& line : output_.CheckPadding("output")) {
    problems.push_back(std::move(line));
  }
}

std::vector<std::string> Host::LifecycleProblems() const {
  // Works on a copy, so faults found only now are not stored, and asking twice gives the same
  // answer as long as nothing else changes.
  std::vector<std::string> problems = impl_->problems;
  if (lifecycleCheck_) {
    CheckState(problems);
  }
  return problems;
}

void Host::ClearProblems() {
  impl_->problems.clear();
}

}  // namespace harness
