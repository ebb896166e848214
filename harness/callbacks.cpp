// The host's callbacks, over real memory: each finds its host (through effect_ref, or the host
// current on the thread for the calls that have no context), logs itself, applies fault rules,
// and reports misuse as a problem instead of crashing.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/host_state.h"

namespace harness {

namespace {

// Every text buffer the effect hands to sprintf/strcpy is taken to hold at least this much.
constexpr size_t kTextBufferSize = 256;
constexpr int32_t kSuiteNotFound = 0x53214664;  // the basic suite's "suite not found" code
constexpr int32_t kUnsupportedCall = 0x21556E6B;
constexpr uint64_t kMaxHandleSize = uint64_t{1} << 30;
constexpr uint8_t kNewBlockFill = 0xA5;

}  // namespace

struct Callbacks {
  using Args = std::array<int64_t, 4>;

  static Host* FromRef(PF_ProgPtr effect_ref) {
    const auto* tag = reinterpret_cast<const EffectRefTag*>(effect_ref);
    Host* current = Host::Current();
    if (tag == nullptr || tag->magic != EffectRefTag::kMagic) {
      if (current != nullptr) {
        Problem(*current, "a callback received an effect_ref that is not the host's");
      }
      return nullptr;
    }
    if (current != nullptr && current != tag->host) {
      Problem(*current, "a callback received the effect_ref of another host");
    }
    return tag->host;
  }

  static Host* Current(const char* what) {
    Host* host = Host::Current();
    if (host == nullptr) {
      std::fprintf(stderr, "harness: %s called with no current host\n", what);
    }
    return host;
  }

  static void Problem(Host& host, const std::string& text) {
    std::string line = text;
    if (host.current_command_ != -1) {
      line += " (during " + CommandName(host.current_command_) + ")";
    }
    host.impl_->problems.push_back(line);
  }

  // Whether a fault rule makes this call fail, and then with which code: that of the first rule
  // that fires. Every rule of the kind counts the call. Without rules (the common case, and every
  // call a benchmark makes) it returns at once.
  static bool Injected(Host& host, CallKind kind, PF_Err* code) {
    bool fired = false;
    for (ActiveRule& active : host.impl_->rules) {
      if (active.rule.kind != kind ||
          (active.rule.during != kAnyCommand && active.rule.during != host.current_command_)) {
        continue;
      }
      ++active.seen;
      const bool fires =
          active.seen == active.rule.nth || (active.rule.sticky && active.seen > active.rule.nth);
      if (fires && !fired) {
        *code = active.rule.code;
        fired = true;
      }
    }
    return fired;
  }

  static std::optional<PF_Err> Fault(Host& host, CallKind kind) {
    PF_Err code = PF_Err_NONE;
    if (Injected(host, kind, &code)) {
      return code;
    }
    return std::nullopt;
  }

  static void Record(Host& host, CallKind kind, const Args& args, PF_Err result,
                     bool injected = false, double value = 0.0, std::string text = {}) {
    const auto k = static_cast<size_t>(kind);
    ++host.counts_[k];
    const int32_t ordinal = ++host.impl_->command_counts[k];
    if (!host.log_enabled_ || host.log_.size() >= host.log_cap_) {
      return;
    }
    CallRecord record;
    record.kind = kind;
    record.command = host.current_command_;
    record.ordinal = ordinal;
    record.args = args;
    record.value = value;
    record.result = result;
    record.injected = injected;
    record.text = std::move(text);
    host.log_.push_back(std::move(record));
  }

  static bool IsParamSlot(Host& host, const PF_ParamDef* def) {
    const PF_ParamDef* first = host.param_defs_.data();
    return def >= first && def < first + host.param_defs_.size();
  }

  // Whether `def` holds what the check-out handed out: the registered definition, byte for byte,
  // apart from the value, which must be the one handed out.
  static bool SameAsHandedOut(const Host& host, const Checkout& checkout, const PF_ParamDef& def) {
    const PF_ParamDef& registered = host.param_defs_[static_cast<size_t>(checkout.index)];
    const auto* given = reinterpret_cast<const uint8_t*>(&def);
    const auto* expected = reinterpret_cast<const uint8_t*>(&registered);
    const auto valueAt =
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(&def.u.fd.value) - given);
    const size_t valueEnd = valueAt + sizeof(def.u.fd.value);
    return def.u.fd.value == checkout.value && std::memcmp(given, expected, valueAt) == 0 &&
           std::memcmp(given + valueEnd, expected + valueEnd, sizeof(PF_ParamDef) - valueEnd) == 0;
  }

  // --- inter ---

  static PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                              int32_t time_step, uint32_t time_scale, PF_ParamDef* param) {
    Host* host = FromRef(effect_ref);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const Args args = {index, what_time, time_step, time_scale};
    PF_Err err = PF_Err_NONE;
    bool injected = false;
    if (param == nullptr) {
      Problem(*host, "checkout_param with a null definition");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (index < Host::kFirstSlider || index >= Host::kParamCount) {
      Problem(*host, "checkout_param of index " + std::to_string(index) + " (only the sliders 1.." +
                         std::to_string(Host::kParamCount - 1) + " can be checked out)");
      err = PF_Err_INVALID_INDEX;
    } else if (Injected(*host, CallKind::CheckoutParam, &err)) {
      injected = true;
    } else {
      if (IsParamSlot(*host, param)) {
        Problem(*host, "checkout_param into the host's own params array");
      }
      auto& checkouts = host->impl_->checkouts;
      const auto held = host->impl_->FindCheckout(param);
      if (held != checkouts.end()) {
        Problem(*host, "checkout_param into a definition still checked out (index " +
                           std::to_string(held->index) + ")");
        checkouts.erase(held);
      }
      // The definition as registered, its value at the time asked.
      const PF_Fixed value = host->ValueAt(index, what_time);
      std::memcpy(param, &host->param_defs_[static_cast<size_t>(index)], sizeof(PF_ParamDef));
      param->u.fd.value = value;
      // Field by field: the entry is written in place, not copied from a temporary.
      Checkout& entry = checkouts.emplace_back();
      entry.def = param;
      entry.index = index;
      entry.value = value;
    }
    Record(*host, CallKind::CheckoutParam, args, err, injected);
    return err;
  }

  static PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    Host* host = FromRef(effect_ref);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    int64_t index = -1;
    PF_Err err = PF_Err_NONE;
    bool injected = false;
    auto& checkouts = host->impl_->checkouts;
    const auto found = host->impl_->FindCheckout(param);
    if (found == checkouts.end()) {
      Problem(*host, "checkin_param of a definition that was not checked out");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      index = found->index;
      if (!SameAsHandedOut(*host, *found, *param)) {
        Problem(*host, "checkin_param of a definition altered since its checkout (index " +
                           std::to_string(index) + ")");
      }
      *found = checkouts.back();
      checkouts.pop_back();
      injected = Injected(*host, CallKind::CheckinParam, &err);
    }
    Record(*host, CallKind::CheckinParam, {index, 0, 0, 0}, err, injected);
    return err;
  }

  static PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    Host* host = FromRef(effect_ref);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    Args args = {index, def != nullptr ? def->param_type : -1, 0, 0};
    PF_Err err = PF_Err_NONE;
    bool injected = false;
    if (def == nullptr) {
      Problem(*host, "add_param with a null definition");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (const auto fault = Fault(*host, CallKind::AddParam)) {
      err = *fault;
      injected = true;
    } else {
      if (host->current_command_ != PF_Cmd_PARAMS_SETUP) {
        Problem(*host, "add_param outside parameter set-up");
      }
      host->registered_.push_back(RegisteredParam{index, *def});
      args[2] = static_cast<int64_t>(host->registered_.size());
    }
    Record(*host, CallKind::AddParam, args, err, injected);
    return err;
  }

  static PF_Err Abort(PF_ProgPtr effect_ref) {
    Host* host = FromRef(effect_ref);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const auto fault = Fault(*host, CallKind::Abort);
    const PF_Err err = fault.value_or(PF_Err_NONE);
    Record(*host, CallKind::Abort, {}, err, fault.has_value());
    return err;
  }

  static PF_Err Progress(PF_ProgPtr effect_ref, int32_t current, int32_t total) {
    Host* host = FromRef(effect_ref);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    PF_Err err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::Progress);
    if (fault) {
      err = *fault;
    } else if (host->impl_->progress_stop && current >= host->impl_->progress_stop->first) {
      err = host->impl_->progress_stop->second;
    }
    Record(*host, CallKind::Progress, {current, total, 0, 0}, err, fault.has_value());
    return err;
  }

  // --- utils ---

  static bool SameShape(const PF_EffectWorld& a, const PF_EffectWorld& b) {
    return a.width == b.width && a.height == b.height &&
           (a.world_flags & PF_WorldFlag_DEEP) == (b.world_flags & PF_WorldFlag_DEEP);
  }

  static PF_Err Copy(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                     PF_Rect* src_r, PF_Rect* dst_r) {
    Host* host = FromRef(effect_ref);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    Args args = {};
    if (src != nullptr && dst != nullptr) {
      args = {src->width, src->height, dst->width, dst->height};
    }
    PF_Err err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::Copy);
    if (fault) {
      err = *fault;
    } else if (src == nullptr || dst == nullptr) {
      Problem(*host, "copy with a null world");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (src_r != nullptr || dst_r != nullptr) {
      Problem(*host, "copy with rectangles (the host copies whole images only)");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (!SameShape(*src, *dst)) {
      Problem(*host, "copy between images of different size or depth");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      const size_t pixel =
          (src->world_flags & PF_WorldFlag_DEEP) != 0 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
      const size_t stride = size_t(src->width) * pixel;
      for (int32_t y = 0; y < src->height && stride != 0; ++y) {
        const auto* from =
            reinterpret_cast<const uint8_t*>(src->data) + ptrdiff_t(y) * src->rowbytes;
        auto* to = reinterpret_cast<uint8_t*>(dst->data) + ptrdiff_t(y) * dst->rowbytes;
        std::memmove(to, from, stride);
      }
    }
    Record(*host, CallKind::Copy, args, err, fault.has_value());
    return err;
  }

  static PF_Handle NewHandle(uint64_t size) {
    Host* host = Current("host_new_handle");
    if (host == nullptr) {
      return nullptr;
    }
    PF_Err err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::NewHandle);
    PF_Handle handle = nullptr;
    if (fault) {
      err = *fault;
    } else if (size > kMaxHandleSize) {
      err = PF_Err_OUT_OF_MEMORY;
    } else {
      handle = host->MakeHandle(size, false);
      if (handle != nullptr) {
        std::memset(*handle, kNewBlockFill, size_t(size));
      }
    }
    const HandleEntry* entry = FindHandle(*host->impl_, handle);
    Record(*host, CallKind::NewHandle,
           {static_cast<int64_t>(size), entry != nullptr ? int64_t(entry->id) : 0, 0, 0}, err,
           fault.has_value());
    return handle;
  }

  // The entry of a handle the effect uses, or null after reporting why it cannot be used.
  static HandleEntry* Usable(Host& host, PF_Handle handle, const char* call) {
    HandleEntry* entry = FindHandle(*host.impl_, handle);
    if (handle == nullptr) {
      Problem(host, std::string(call) + " of a null handle");
    } else if (entry == nullptr) {
      Problem(host, std::string(call) + " of a handle the host never made");
    } else if (entry->disposed) {
      Problem(host, std::string(call) + " of handle " + std::to_string(entry->id) +
                        (std::strcmp(call, "host_dispose_handle") == 0 ? ", disposed twice"
                                                                       : " after its disposal"));
      return nullptr;
    }
    return entry;
  }

  static void* LockHandle(PF_Handle handle) {
    Host* host = Current("host_lock_handle");
    if (host == nullptr) {
      return nullptr;
    }
    HandleEntry* entry = Usable(*host, handle, "host_lock_handle");
    PF_Err err = PF_Err_NONE;
    void* block = nullptr;
    std::optional<PF_Err> fault;
    if (entry == nullptr) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if ((fault = Fault(*host, CallKind::LockHandle))) {
      err = *fault;
    } else {
      ++entry->locks;
      block = entry->block;
    }
    Record(*host, CallKind::LockHandle, {entry != nullptr ? int64_t(entry->id) : 0, 0, 0, 0}, err,
           fault.has_value());
    return block;
  }

  static void UnlockHandle(PF_Handle handle) {
    Host* host = Current("host_unlock_handle");
    if (host == nullptr) {
      return;
    }
    HandleEntry* entry = Usable(*host, handle, "host_unlock_handle");
    if (entry != nullptr) {
      if (entry->locks <= 0 && !entry->host_made) {
        Problem(*host, "host_unlock_handle of handle " + std::to_string(entry->id) +
                           " that is not locked");
      }
      --entry->locks;
    }
    Record(*host, CallKind::UnlockHandle, {entry != nullptr ? int64_t(entry->id) : 0, 0, 0, 0},
           entry != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM);
  }

  static void DisposeHandle(PF_Handle handle) {
    Host* host = Current("host_dispose_handle");
    if (host == nullptr) {
      return;
    }
    HandleEntry* entry = Usable(*host, handle, "host_dispose_handle");
    if (entry != nullptr) {
      std::free(entry->block);
      entry->block = nullptr;
      entry->disposed = true;
    }
    Record(*host, CallKind::DisposeHandle, {entry != nullptr ? int64_t(entry->id) : 0, 0, 0, 0},
           entry != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM);
  }

  static double Sqrt(double value) {
    if (Host* host = Current("sqrt")) {
      Record(*host, CallKind::Sqrt, {}, PF_Err_NONE, false, value);
    }
    return std::sqrt(value);
  }

  static int Sprintf(char* buffer, const char* format, ...) {
    Host* host = Current("sprintf");
    if (buffer == nullptr || format == nullptr) {
      if (host != nullptr) {
        Problem(*host, "sprintf with a null buffer or format");
        Record(*host, CallKind::Sprintf, {}, PF_Err_BAD_CALLBACK_PARAM);
      }
      return 0;
    }
    va_list values;
    va_start(values, format);
    const int wanted = std::vsnprintf(buffer, kTextBufferSize, format, values);
    va_end(values);
    if (wanted < 0) {
      buffer[0] = '\0';
    }
    const size_t written = std::strlen(buffer);
    if (host != nullptr) {
      Record(*host, CallKind::Sprintf, {static_cast<int64_t>(written), wanted, 0, 0}, PF_Err_NONE,
             false, 0.0, std::string(buffer, written));
    }
    return static_cast<int>(written);
  }

  static char* Strcpy(char* dst, const char* src) {
    Host* host = Current("strcpy");
    if (dst == nullptr || src == nullptr) {
      if (host != nullptr) {
        Problem(*host, "strcpy with a null pointer");
        Record(*host, CallKind::Strcpy, {}, PF_Err_BAD_CALLBACK_PARAM);
      }
      return dst;
    }
    size_t length = strnlen(src, kTextBufferSize);
    if (length == kTextBufferSize) {
      if (host != nullptr) {
        Problem(*host, "strcpy of a text longer than 255 bytes (cut)");
      }
      length = kTextBufferSize - 1;
    }
    std::memmove(dst, src, length);
    dst[length] = '\0';
    if (host != nullptr) {
      Record(*host, CallKind::Strcpy, {static_cast<int64_t>(length), 0, 0, 0}, PF_Err_NONE, false,
             0.0, std::string(dst, length));
    }
    return dst;
  }

  // --- basic suite ---

  static int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    Host* host = Current("AcquireSuite");
    if (suite != nullptr) {
      *suite = nullptr;
    }
    if (host == nullptr) {
      return kSuiteNotFound;
    }
    const std::string suite_name = name != nullptr ? name : "";
    int32_t err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::AcquireSuite);
    const auto found = host->impl_->suites.find(suite_name);
    if (fault) {
      err = *fault;
    } else if (name == nullptr || suite == nullptr) {
      Problem(*host, "AcquireSuite with a null pointer");
      err = kSuiteNotFound;
    } else if (found == host->impl_->suites.end() || found->second.version != version) {
      err = kSuiteNotFound;
    } else {
      *suite = found->second.suite;
      ++found->second.outstanding;
      ++host->impl_->suites_acquired;
    }
    Record(*host, CallKind::AcquireSuite, {version, 0, 0, 0}, err, fault.has_value(), 0.0,
           suite_name);
    return err;
  }

  static int32_t ReleaseSuite(const char* name, int32_t version) {
    Host* host = Current("ReleaseSuite");
    if (host == nullptr) {
      return kSuiteNotFound;
    }
    const std::string suite_name = name != nullptr ? name : "";
    int32_t err = PF_Err_NONE;
    const auto found = host->impl_->suites.find(suite_name);
    if (found == host->impl_->suites.end() || found->second.version != version ||
        found->second.outstanding <= 0) {
      Problem(*host, "ReleaseSuite of \"" + suite_name + "\" version " + std::to_string(version) +
                         ", which is not acquired");
      err = kSuiteNotFound;
    } else {
      --found->second.outstanding;
      ++host->impl_->suites_released;
    }
    Record(*host, CallKind::ReleaseSuite, {version, 0, 0, 0}, err, false, 0.0, suite_name);
    return err;
  }

  static int32_t IsEqual(const char* token1, const char* token2) {
    return token1 != nullptr && token2 != nullptr && std::strcmp(token1, token2) == 0 ? 1 : 0;
  }

  static void Unexpected(const char* name) {
    if (Host* host = Current(name)) {
      Problem(*host, std::string("unexpected call of ") + name);
      Record(*host, CallKind::Unexpected, {}, kUnsupportedCall, false, 0.0, name);
    }
  }

  static int32_t AllocateBlock(uint64_t, void** block) {
    if (block != nullptr) {
      *block = nullptr;
    }
    Unexpected("AllocateBlock");
    return kUnsupportedCall;
  }
  static int32_t FreeBlock(void*) {
    Unexpected("FreeBlock");
    return kUnsupportedCall;
  }
  static int32_t ReallocateBlock(void*, uint64_t, void** new_block) {
    if (new_block != nullptr) {
      *new_block = nullptr;
    }
    Unexpected("ReallocateBlock");
    return kUnsupportedCall;
  }
  static int32_t Undefined() {
    Unexpected("Undefined");
    return kUnsupportedCall;
  }
};

void InstallCallbacks(PF_InData& in_data, PF_UtilCallbacks& utils, SPBasicSuite& basic) {
  in_data.inter = PF_InteractCallbacks{};
  in_data.inter.checkout_param = &Callbacks::CheckoutParam;
  in_data.inter.checkin_param = &Callbacks::CheckinParam;
  in_data.inter.add_param = &Callbacks::AddParam;
  in_data.inter.abort = &Callbacks::Abort;
  in_data.inter.progress = &Callbacks::Progress;

  utils = PF_UtilCallbacks{};
  utils.copy = &Callbacks::Copy;
  utils.host_new_handle = &Callbacks::NewHandle;
  utils.host_lock_handle = &Callbacks::LockHandle;
  utils.host_unlock_handle = &Callbacks::UnlockHandle;
  utils.host_dispose_handle = &Callbacks::DisposeHandle;
  utils.ansi.sqrt = &Callbacks::Sqrt;
  utils.ansi.sprintf = &Callbacks::Sprintf;
  utils.ansi.strcpy = &Callbacks::Strcpy;

  basic = SPBasicSuite{};
  basic.AcquireSuite = &Callbacks::AcquireSuite;
  basic.ReleaseSuite = &Callbacks::ReleaseSuite;
  basic.IsEqual = &Callbacks::IsEqual;
  basic.AllocateBlock = &Callbacks::AllocateBlock;
  basic.FreeBlock = &Callbacks::FreeBlock;
  basic.ReallocateBlock = &Callbacks::ReallocateBlock;
  basic.Undefined = &Callbacks::Undefined;

  in_data.utils = &utils;
  in_data.pica_basicP = &basic;
}

}  // namespace harness
