#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "harness/host_state.h"

namespace harness {

namespace {

thread_local Host* g_current_host = nullptr;

constexpr int32_t kRecordSize = 16;

struct OutField {
  const char* name;
  size_t offset;
  size_t size;
};

#define VEXTREL_OUT_FIELD(member)                                     \
  OutField {                                                          \
#member, offsetof(PF_OutData, member), sizeof(PF_OutData::member) \
  }
const OutField kOutFields[] = {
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
  for (const OutField& field : kOutFields) {
    if (offset >= field.offset && offset < field.offset + field.size) {
      return field.name;
    }
  }
  return "padding byte " + std::to_string(offset);
}

bool IsWritable(const std::vector<std::string>& writable, const std::string& name) {
  return std::find(writable.begin(), writable.end(), name) != writable.end();
}

}  // namespace

const char* CallKindName(CallKind kind) {
  static const char* const kNames[kCallKindCount] = {
      "CheckoutParam", "CheckinParam", "AddParam",     "Progress",      "Abort", "Copy",
      "NewHandle",     "LockHandle",   "UnlockHandle", "DisposeHandle", "Sqrt",  "Sprintf",
      "Strcpy",        "AcquireSuite", "ReleaseSuite", "Unexpected",
  };
  const auto index = static_cast<int32_t>(kind);
  return index >= 0 && index < kCallKindCount ? kNames[index] : "?";
}

std::string CommandName(PF_Cmd cmd) {
  static const char* const kNames[] = {
      "ABOUT",          "GLOBAL_SETUP",     "UNUSED_0",         "GLOBAL_SETDOWN",   "PARAMS_SETUP",
      "SEQUENCE_SETUP", "SEQUENCE_RESETUP", "SEQUENCE_FLATTEN", "SEQUENCE_SETDOWN", "DO_DIALOG",
      "FRAME_SETUP",    "RENDER",           "FRAME_SETDOWN",
  };
  if (cmd >= 0 && cmd < static_cast<PF_Cmd>(sizeof(kNames) / sizeof(kNames[0]))) {
    return kNames[cmd];
  }
  return "command " + std::to_string(cmd);
}

PF_Fixed InterpolateKeys(const std::vector<Key>& keys, int32_t time, PF_Fixed fallback) {
  if (keys.empty()) {
    return fallback;
  }
  auto earlier = [](const Key& a, const Key& b) { return a.time < b.time; };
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
  const Key& k0 = *(next - 1);
  const Key& k1 = *next;
  const double v0 = k0.value;
  const double v1 = k1.value;
  const double t = time;
  const double t0 = k0.time;
  const double t1 = k1.time;
  // The result lies between v0 and v1, so the conversion cannot overflow.
  return static_cast<PF_Fixed>(std::round(v0 + ((v1 - v0) * (t - t0)) / (t1 - t0)));
}

HandleEntry* FindHandle(Host::Impl& state, PF_Handle handle) {
  if (handle == nullptr) {
    return nullptr;
  }
  const auto found = state.handle_by_address.find(handle);
  return found != state.handle_by_address.end() ? found->second : nullptr;
}

// --- Host --------------------------------------------------------------------------------------

Host::Host() : impl_(new Impl) {
  InitRecords();
}

Host::~Host() {
  for (const auto& entry : impl_->handles) {
    std::free(entry->block);
  }
  if (g_current_host == this) {
    g_current_host = nullptr;
  }
}

void Host::InitRecords() {
  impl_->tag.host = this;
  in_data_ = PF_InData{};
  InstallCallbacks(in_data_, utils_, basic_);
  in_data_.effect_ref = reinterpret_cast<PF_ProgPtr>(&impl_->tag);
  in_data_.quality = PF_Quality_HI;
  in_data_.version = PF_SpecVersion{13, 28};
  in_data_.appl_id = 0x46585443;  // 'FXTC'
  in_data_.num_params = kParamCount;
  in_data_.current_time = 0;
  in_data_.time_step = 1;
  in_data_.local_time_step = 1;
  in_data_.total_time = 300;
  in_data_.time_scale = 30;
  in_data_.field = PF_Field_FRAME;
  in_data_.shutter_angle = 0;
  in_data_.shutter_phase = 0;
  in_data_.downsample_x = PF_RationalScale{1, 1};
  in_data_.downsample_y = PF_RationalScale{1, 1};
  in_data_.pixel_aspect_ratio = PF_RationalScale{1, 1};
  out_data_ = PF_OutData{};

  for (int32_t i = 0; i < kParamCount; ++i) {
    PF_ParamDef& def = param_defs_[static_cast<size_t>(i)];
    def = PF_ParamDef{};
    def.param_type = i == 0 ? PF_Param_LAYER : PF_Param_FIX_SLIDER;
    def.uu.id = i;
    params_[static_cast<size_t>(i)] = &def;
  }
  params_[kParamCount] = nullptr;
}

Host* Host::Current() {
  return g_current_host;
}

CurrentHostScope::CurrentHostScope(Host& host) : previous_(g_current_host) {
  g_current_host = &host;
}

CurrentHostScope::~CurrentHostScope() {
  g_current_host = previous_;
}

void Host::SetInput(Image image) {
  input_ = std::move(image);
  param_defs_[0].u.ld = input_.World();
}

void Host::SetOutput(Image image) {
  output_ = std::move(image);
}

void Host::NewOutput() {
  if (output_.World().data != nullptr) {
    output_.Clear();  // the same as a new image of the spec, without new memory
  } else {
    output_ = Image(output_.Spec());
  }
}

void Host::SetTimeStep(int32_t time_step) {
  in_data_.time_step = time_step;
  in_data_.local_time_step = time_step;
}

static void CheckSliderIndex(PF_ParamIndex index) {
  if (index < Host::kFirstSlider || index >= Host::kParamCount) {
    std::abort();
  }
}

void Host::SetKeys(PF_ParamIndex index, std::vector<Key> keys) {
  CheckSliderIndex(index);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return a.time < b.time; });
  keys_[static_cast<size_t>(index)] = std::move(keys);
}

void Host::SetDefaultValue(PF_ParamIndex index, PF_Fixed value) {
  CheckSliderIndex(index);
  default_values_[static_cast<size_t>(index)] = value;
}

void Host::SetParamDef(PF_ParamIndex index, const PF_ParamDef& def) {
  CheckSliderIndex(index);
  param_defs_[static_cast<size_t>(index)] = def;
  default_values_[static_cast<size_t>(index)] = def.u.fd.dephault;
}

PF_Fixed Host::ValueAt(PF_ParamIndex index, int32_t time) const {
  CheckSliderIndex(index);
  const auto i = static_cast<size_t>(index);
  return InterpolateKeys(keys_[i], time, default_values_[i]);
}

bool Host::AdoptRegisteredParams() {
  if (registered_.empty()) {
    return false;
  }
  if (registered_.size() > size_t(kParamCount - 1)) {
    impl_->problems.push_back("the effect registered " + std::to_string(registered_.size()) +
                              " parameters; the host has room for " +
                              std::to_string(kParamCount - 1));
  }
  for (size_t i = 0; i < registered_.size() && i + 1 < size_t(kParamCount); ++i) {
    param_defs_[i + 1] = registered_[i].def;
    default_values_[i + 1] = registered_[i].def.u.fd.dephault;
  }
  return true;
}

// --- Handles -----------------------------------------------------------------------------------

PF_Handle Host::MakeHandle(uint64_t size, bool host_made) {
  void* block = std::malloc(size != 0 ? size_t(size) : 1);
  if (block == nullptr) {
    return nullptr;
  }
  auto entry = std::make_unique<HandleEntry>();
  entry->block = block;
  entry->id = impl_->handles.size() + 1;
  entry->size = size;
  entry->host_made = host_made;
  auto handle = reinterpret_cast<PF_Handle>(&entry->block);
  impl_->handle_by_address[handle] = entry.get();
  impl_->handles.push_back(std::move(entry));
  return handle;
}

PF_Handle Host::NewHostHandle(const std::vector<uint8_t>& bytes) {
  PF_Handle handle = MakeHandle(bytes.size(), true);
  if (handle != nullptr && !bytes.empty()) {
    std::memcpy(*handle, bytes.data(), bytes.size());
  }
  return handle;
}

bool Host::WriteRecord(const SequenceRecord& record) {
  const HandleEntry* entry = FindHandle(*impl_, sequence_data_);
  if (entry == nullptr || entry->disposed || entry->size < kRecordSize) {
    return false;
  }
  auto* block = static_cast<uint8_t*>(entry->block);
  std::memcpy(block, &record.time, sizeof(record.time));
  std::memcpy(block + 8, &record.travel, sizeof(record.travel));
  return true;
}

std::optional<SequenceRecord> Host::ReadRecord() const {
  const HandleEntry* entry = FindHandle(*impl_, sequence_data_);
  if (entry == nullptr || entry->disposed || entry->size < kRecordSize) {
    return std::nullopt;
  }
  const auto* block = static_cast<const uint8_t*>(entry->block);
  SequenceRecord record;
  std::memcpy(&record.time, block, sizeof(record.time));
  std::memcpy(&record.travel, block + 8, sizeof(record.travel));
  return record;
}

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
  info.host_made = entry.host_made;
  info.disposed = entry.disposed;
  info.locks = entry.locks;
  return info;
}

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
  impl_->suites[name] = ProvidedSuite{version, suite, 0};
}

int32_t Host::SuitesAcquired() const {
  return impl_->suites_acquired;
}

int32_t Host::SuitesReleased() const {
  return impl_->suites_released;
}

void Host::SetProgressStop(int32_t at_current, PF_Err code) {
  impl_->progress_stop = std::make_pair(at_current, code);
}

void Host::ClearProgressStop() {
  impl_->progress_stop.reset();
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
  log_.clear();
  counts_.fill(0);
}

void Host::AddFault(const FaultRule& rule) {
  impl_->rules.push_back(ActiveRule{rule, 0});
}

void Host::ClearFaults() {
  impl_->rules.clear();
}

// --- Commands ----------------------------------------------------------------------------------

void Host::PrepareCommand() {
  std::memset(&out_data_, 0, sizeof(out_data_));
  out_data_.sequence_data = sequence_data_;
  out_data_.global_data = global_data_;

  in_data_.sequence_data = sequence_data_;
  in_data_.global_data = global_data_;
  in_data_.num_params = kParamCount;
  in_data_.width = input_.Width();
  in_data_.height = input_.Height();
  in_data_.extent_hint = PF_LRect{0, 0, input_.Width(), input_.Height()};

  for (int32_t i = 0; i < kParamCount; ++i) {
    params_[static_cast<size_t>(i)] = &param_defs_[static_cast<size_t>(i)];
  }
  params_[kParamCount] = nullptr;
  param_defs_[0].param_type = PF_Param_LAYER;
  param_defs_[0].u.ld = input_.World();
  for (int32_t i = kFirstSlider; i < kParamCount; ++i) {
    param_defs_[static_cast<size_t>(i)].u.fd.value = ValueAt(i, in_data_.current_time);
  }
}

CommandResult Host::Dispatch(PF_FilterProc entry, PF_Cmd cmd) {
  const size_t problems_before = impl_->problems.size();
  CommandResult result;
  if (entry == nullptr) {
    impl_->problems.push_back("no entry point to call for " + CommandName(cmd));
    result.err = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    const CurrentHostScope scope(*this);
    PF_OutData before;
    std::memcpy(&before, &out_data_, sizeof(before));
    if (input_check_) {
      input_.CopyBytes(&input_before_);
    }
    impl_->command_counts.fill(0);
    for (ActiveRule& active : impl_->rules) {
      if (active.rule.during == cmd) {
        active.seen = 0;
      }
    }
    if (cmd == PF_Cmd_PARAMS_SETUP) {
      registered_.clear();
    }
    current_command_ = cmd;
    try {
      result.err = entry(cmd, &in_data_, &out_data_, params_.data(), &output_.World(), nullptr);
    } catch (const std::exception& error) {
      impl_->problems.push_back("an exception escaped the entry point during " + CommandName(cmd) +
                                ": " + error.what());
      result.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
      impl_->problems.push_back("an exception escaped the entry point during " + CommandName(cmd));
      result.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    current_command_ = -1;
    sequence_data_ = out_data_.sequence_data;
    global_data_ = out_data_.global_data;
    CheckCommand(cmd, before);
  }
  result.problems.assign(impl_->problems.begin() + ptrdiff_t(problems_before),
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
  const auto* old_bytes = reinterpret_cast<const uint8_t*>(&before);
  const auto* new_bytes = reinterpret_cast<const uint8_t*>(&out_data_);
  std::vector<std::string> written;
  for (size_t i = 0; i < sizeof(PF_OutData); ++i) {
    if (old_bytes[i] == new_bytes[i]) {
      continue;
    }
    const std::string field = OutFieldAt(i);
    if (!IsWritable(writable, field) && !IsWritable(written, field)) {
      written.push_back(field);
    }
  }
  for (const std::string& field : written) {
    problems.push_back("out_data." + field + " written" + during + ", which must not write it");
  }

  if (out_data_.sequence_data != nullptr) {
    const HandleEntry* held = FindHandle(*impl_, out_data_.sequence_data);
    if (held == nullptr) {
      problems.push_back("out_data.sequence_data holds a handle the host never made" + during);
    } else if (held->disposed) {
      problems.push_back("out_data.sequence_data holds disposed handle " +
                         std::to_string(held->id) + during);
    }
  }
  if (input_check_ && !input_.HasBytes(input_before_)) {
    problems.push_back("input pixels changed" + during);
  }

  std::vector<std::string> state;
  CheckState(state);
  for (const std::string& line : state) {
    problems.push_back(line + " (after " + CommandName(cmd) + ")");
  }
  // Report each of these once: mark leaks, forget unbalanced check-outs, restore sentinels.
  for (const auto& entry : impl_->handles) {
    if (!entry->disposed && static_cast<void*>(&entry->block) != sequence_data_ &&
        static_cast<void*>(&entry->block) != global_data_) {
      entry->leak_reported = true;
    }
  }
  impl_->checkouts.clear();
  input_.RestorePadding();
  output_.RestorePadding();
}

void Host::CheckState(std::vector<std::string>& problems) const {
  for (const auto& entry : impl_->handles) {
    const void* handle = &entry->block;
    if (!entry->disposed && !entry->leak_reported && handle != sequence_data_ &&
        handle != global_data_) {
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
  std::vector<std::string> problems = impl_->problems;
  CheckState(problems);
  return problems;
}

void Host::ClearProblems() {
  impl_->problems.clear();
}

}  // namespace harness
