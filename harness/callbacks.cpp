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
constexpr size_t TEXT_BUFFER_SIZE = 256;
constexpr int32_t SUITE_NOT_FOUND = 0x53214664;  // the basic suite's "suite not found" code
constexpr int32_t UNSUPPORTED_CALL = 0x21556E6B;
// The limit itself is still attempted: NewHandle refuses only sizes above it, and does so before
// any memory is requested.
constexpr uint64_t MAX_HANDLE_SIZE = uint64_t{1} << 30;
// Non-zero on purpose: an effect that reads a new handle's block before writing it gets this
// pattern rather than convenient zeros.
constexpr uint8_t NEW_BLOCK_FILL = 0xA5;

}  // namespace

// All members are static, so their addresses fit the plain function pointers of the host tables;
// InstallCallbacks puts them there. Host names this struct a friend, which is what lets the
// functions reach its private fields.
struct Callbacks {
  using Args = std::array<int64_t, 4>;

  // The tag's magic is checked before its host pointer is used. Callers must treat null as "no
  // host to work on" and return at once, without logging.
  static Host* FromRef(PF_ProgPtr effectRef) {
    const auto* tag = reinterpret_cast<const EffectRefTag*>(effectRef);
    Host* current = Host::Current();
    if (tag == nullptr || tag->magic != EffectRefTag::MAGIC) {
      // The bad reference names no usable host, so the complaint can only go to the host current
      // on this thread. With none current, the caller's error code is the only sign.
      if (current != nullptr) {
        Problem(*current, "a callback received an effect_ref that is not the host's");
      }
      return nullptr;
    }
    // Only reported: the problem lands on the current host, while the call itself is carried out
    // and logged on the host that the tag names.
    if (current != nullptr && current != tag->host) {
      Problem(*current, "a callback received the effect_ref of another host");
    }
    return tag->host;
  }

  // For callbacks whose signature carries no effect_ref. Without a current host there is no
  // problem list to write to, so the message goes to stderr, and the caller has to cope with null.
  static Host* Current(const char* what) {
    Host* host = Host::Current();
    if (host == nullptr) {
      std::fprintf(stderr, "harness: %s called with no current host\n", what);
    }
    return host;
  }

  static void Problem(Host& host, const std::string& text) {
    std::string line = text;
    // -1 means that no command is running. A bad copy inside a render thus reads "copy with a null
    // world (during RENDER)", and the same call outside any command has no suffix.
    if (host.currentCommand_ != -1) {
      line += " (during " + CommandName(host.currentCommand_) + ")";
    }
    host.impl_->problems.push_back(line);
  }

  // Whether a fault rule makes this call fail, and then with which code: that of the first rule
  // that fires. Every rule of the kind counts the call. Without rules (the common case, and every
  // call a benchmark makes) it returns at once.
  static bool Injected(Host& host, CallKind kind, PF_Err* code) {
    // *code is written only when a rule fires, so a caller may pass an error variable that already
    // holds its success value.
    bool fired = false;
    for (ActiveRule& active : host.impl_->rules) {
      // A rule bound to another command skips the call without counting it, so its nth refers only
      // to calls made during its own command.
      if (active.rule.kind != kind ||
          (active.rule.during != ANY_COMMAND && active.rule.during != host.currentCommand_)) {
        continue;
      }
      ++active.seen;
      // With nth = 2, a plain rule fires on the second counted call only; a sticky one fires on
      // the second, third and every later one. The loop does not stop at a hit, or the rules after
      // it would miss this call in their counts.
      const bool fires =
          active.seen == active.rule.nth || (active.rule.sticky && active.seen > active.rule.nth);
      if (fires && !fired) {
        *code = active.rule.code;
        fired = true;
      }
    }
    return fired;
  }

  // The optional keeps "a rule fired with code 0" apart from "no rule fired". In the first case
  // the caller still skips its work and logs the call as injected.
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
    // Both counters go up before the logging test, so CountOf and the ordinals stay right while
    // logging is off or the log is full.
    ++host.counts_[k];
    const int32_t ordinal = ++host.impl_->commandCounts[k];
    // Once the cap is reached the newest calls are dropped; the oldest records stay.
    if (!host.logEnabled_ || host.log_.size() >= host.logCap_) {
      return;
    }
    CallRecord record;
    record.kind = kind;
    record.command = host.currentCommand_;
    record.ordinal = ordinal;
    record.args = args;
    record.value = value;
    record.result = result;
    record.injected = injected;
    record.text = std::move(text);
    host.log_.push_back(std::move(record));
  }

  static bool IsParamSlot(Host& host, const PF_ParamDef* def) {
    const PF_ParamDef* first = host.paramDefs_.data();
    return def >= first && def < first + host.paramDefs_.size();
  }

  // Whether `def` holds what the check-out handed out: the registered definition, byte for byte,
  // apart from the value, which must be the one handed out.
  static bool SameAsHandedOut(const Host& host, const Checkout& checkout, const PF_ParamDef& def) {
    // Compared against the slot as it stands at check-in, so a test that edits the slot through
    // Param() between check-out and check-in makes the definition count as altered.
    const PF_ParamDef& registered = host.paramDefs_[static_cast<size_t>(checkout.index)];
    const auto* given = reinterpret_cast<const uint8_t*>(&def);
    const auto* expected = reinterpret_cast<const uint8_t*>(&registered);
    const auto valueAt =
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(&def.u.fd.value) - given);
    // The value splits the definition into a part before it and a part after it, each compared
    // with memcmp. Padding bytes take part too. The slot's own value is left out, since it may
    // belong to another time than the one checked out.
    const size_t valueEnd = valueAt + sizeof(def.u.fd.value);
    return def.u.fd.value == checkout.value && std::memcmp(given, expected, valueAt) == 0 &&
           std::memcmp(given + valueEnd, expected + valueEnd, sizeof(PF_ParamDef) - valueEnd) == 0;
  }

  // --- inter ---

  static PF_Err CheckoutParam(PF_ProgPtr effectRef, PF_ParamIndex index, int32_t whatTime,
                              int32_t timeStep, uint32_t timeScale, PF_ParamDef* param) {
    Host* host = FromRef(effectRef);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const Args args = {index, whatTime, timeStep, timeScale};
    PF_Err err = PF_Err_NONE;
    bool injected = false;
    if (param == nullptr) {
      Problem(*host, "checkout_param with a null definition");
      // Index 0, the input layer, is refused along with negative and too large ones. This must
      // come before the code below, which uses the index to pick an array slot.
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (index < Host::FIRST_SLIDER || index >= PARAM_COUNT) {
      Problem(*host, "checkout_param of index " + std::to_string(index) + " (only the sliders 1.." +
                         std::to_string(PARAM_COUNT - 1) + " can be checked out)");
      err = PF_Err_INVALID_INDEX;
    } else if (Injected(*host, CallKind::CHECKOUT_PARAM, &err)) {
      injected = true;
    } else {
      // Only reported; the check-out still goes ahead and overwrites that slot.
      if (IsParamSlot(*host, param)) {
        Problem(*host, "checkout_param into the host's own params array");
      }
      auto& checkouts = host->impl_->checkouts;
      const auto held = host->impl_->FindCheckout(param);
      if (held != checkouts.end()) {
        Problem(*host, "checkout_param into a definition still checked out (index " +
                           std::to_string(held->index) + ")");
        // Dropping the old entry keeps at most one entry per definition address, so a later
        // check-in finds the new index and value and not the stale ones.
        checkouts.erase(held);
      }
      // The definition as registered, its value at the time asked.
      const PF_Fixed value = host->ValueAt(index, whatTime);
      // A raw memory copy rather than an assignment, because SameAsHandedOut later compares every
      // byte, padding included, and an assignment need not copy padding.
      std::memcpy(param, &host->paramDefs_[static_cast<size_t>(index)], sizeof(PF_ParamDef));
      // PrepareCommand left the slot with the value at current_time; the effect asked for
      // whatTime, so the copied value is replaced.
      param->u.fd.value = value;
      // Field by field: the entry is written in place, not copied from a temporary.
      Checkout& entry = checkouts.emplace_back();
      entry.def = param;
      entry.index = index;
      // Kept so that the check-in compares with what was really handed out, even if the slider's
      // keys have changed since.
      entry.value = value;
    }
    Record(*host, CallKind::CHECKOUT_PARAM, args, err, injected);
    return err;
  }

  static PF_Err CheckinParam(PF_ProgPtr effectRef, PF_ParamDef* param) {
    Host* host = FromRef(effectRef);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    int64_t index = -1;
    PF_Err err = PF_Err_NONE;
    bool injected = false;
    auto& checkouts = host->impl_->checkouts;
    // Looked up by address before anything reads *param, so a stray pointer is reported without
    // being dereferenced. The effect must check in the same definition object that it checked out,
    // not a copy of it.
    const auto found = host->impl_->FindCheckout(param);
    if (found == checkouts.end()) {
      Problem(*host, "checkin_param of a definition that was not checked out");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      // Saved now, because after the removal below `found` no longer refers to this entry, and the
      // log record still needs the index.
      index = found->index;
      // An altered definition is reported but still checked in, so it does not show up a second
      // time as a check-out never returned.
      if (!SameAsHandedOut(*host, *found, *param)) {
        Problem(*host, "checkin_param of a definition altered since its checkout (index " +
                           std::to_string(index) + ")");
      }
      *found = checkouts.back();
      // The last entry was moved into the freed place, so removal shifts nothing, but the list
      // does not keep check-out order.
      checkouts.pop_back();
      // Asked after the removal: an injected failure changes only the returned code, and the
      // definition counts as checked in either way.
      injected = Injected(*host, CallKind::CHECKIN_PARAM, &err);
    }
    Record(*host, CallKind::CHECKIN_PARAM, {index, 0, 0, 0}, err, injected);
    return err;
  }

  static PF_Err AddParam(PF_ProgPtr effectRef, PF_ParamIndex index, PF_ParamDefPtr def) {
    Host* host = FromRef(effectRef);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The third argument is the position given; it stays 0 unless the definition is really
    // registered below. A null definition is logged with type -1.
    Args args = {index, def != nullptr ? def->param_type : -1, 0, 0};
    PF_Err err = PF_Err_NONE;
    bool injected = false;
    if (def == nullptr) {
      Problem(*host, "add_param with a null definition");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (const auto fault = Fault(*host, CallKind::ADD_PARAM)) {
      err = *fault;
      injected = true;
    } else {
      if (host->currentCommand_ != PF_Cmd_PARAMS_SETUP) {
        Problem(*host, "add_param outside parameter set-up");
      }
      // The definition is copied, so the effect may reuse or discard its own afterwards. The size
      // after the push is the 1-based position: the first definition gets 1.
      host->registered_.push_back(RegisteredParam{index, *def});
      args[2] = static_cast<int64_t>(host->registered_.size());
    }
    Record(*host, CallKind::ADD_PARAM, args, err, injected);
    return err;
  }

  static PF_Err Abort(PF_ProgPtr effectRef) {
    Host* host = FromRef(effectRef);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A fault rule is the only thing that makes this return an error; otherwise the effect is told
    // to carry on.
    const auto fault = Fault(*host, CallKind::ABORT);
    const PF_Err err = fault.value_or(PF_Err_NONE);
    Record(*host, CallKind::ABORT, {}, err, fault.has_value());
    return err;
  }

  static PF_Err Progress(PF_ProgPtr effectRef, int32_t current, int32_t total) {
    Host* host = FromRef(effectRef);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    PF_Err err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::PROGRESS);
    if (fault) {
      err = *fault;
    } else if (host->impl_->progressStop && current >= host->impl_->progressStop->first) {
      err = host->impl_->progressStop->second;
    }
    Record(*host, CallKind::PROGRESS, {current, total, 0, 0}, err, fault.has_value());
    return err;
  }

  // --- utils ---

  static bool SameShape(const PF_EffectWorld& a, const PF_EffectWorld& b) {
    // Row strides are left out on purpose: images whose rows are padded differently can still be
    // copied, since Copy goes row by row.
    return a.width == b.width && a.height == b.height &&
           (a.world_flags & PF_WorldFlag_DEEP) == (b.world_flags & PF_WorldFlag_DEEP);
  }

  static PF_Err Copy(PF_ProgPtr effectRef, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcR,
                     PF_Rect* dstR) {
    Host* host = FromRef(effectRef);
    if (host == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    Args args = {};
    if (src != nullptr && dst != nullptr) {
      args = {src->width, src->height, dst->width, dst->height};
    }
    PF_Err err = PF_Err_NONE;
    // Asked before the arguments are checked, so malformed copies count towards fault rules too.
    // When a rule fires, the destination stays untouched.
    const auto fault = Fault(*host, CallKind::COPY);
    if (fault) {
      err = *fault;
    } else if (src == nullptr || dst == nullptr) {
      Problem(*host, "copy with a null world");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (srcR != nullptr || dstR != nullptr) {
      Problem(*host, "copy with rectangles (the host copies whole images only)");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (!SameShape(*src, *dst)) {
      Problem(*host, "copy between images of different size or depth");
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      const size_t pixel =
          (src->world_flags & PF_WorldFlag_DEEP) != 0 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
      // Only the pixel bytes of a row, not rowbytes: the padding after them must stay as it was,
      // because the lifecycle checker reports writes to non-pixel bytes. With 4-byte pixels and a
      // width of 16 this is 64 bytes.
      const size_t stride = size_t(src->width) * pixel;
      // A zero stride skips the loop, so an image without columns never has its data pointer used.
      // The ptrdiff_t products keep row offsets from overflowing 32 bits.
      for (int32_t y = 0; y < src->height && stride != 0; ++y) {
        const auto* from =
            reinterpret_cast<const uint8_t*>(src->data) + ptrdiff_t(y) * src->rowbytes;
        auto* to = reinterpret_cast<uint8_t*>(dst->data) + ptrdiff_t(y) * dst->rowbytes;
        // memmove rather than memcpy, since source and destination may be the same image or
        // overlap.
        std::memmove(to, from, stride);
      }
    }
    Record(*host, CallKind::COPY, args, err, fault.has_value());
    return err;
  }

  static PF_Handle NewHandle(uint64_t size) {
    Host* host = Current("host_new_handle");
    if (host == nullptr) {
      return nullptr;
    }
    PF_Err err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::NEW_HANDLE);
    PF_Handle handle = nullptr;
    if (fault) {
      err = *fault;
    } else if (size > MAX_HANDLE_SIZE) {
      // An oversized request yields null and this code in the log, but no problem line and no
      // injected mark.
      err = PF_Err_OUT_OF_MEMORY;
    } else {
      handle = host->MakeHandle(size, false);
      // MakeHandle returns null when memory cannot be had, so the block is filled only after this
      // test.
      if (handle != nullptr) {
        std::memset(*handle, NEW_BLOCK_FILL, size_t(size));
      }
    }
    const HandleEntry* entry = FindHandle(*host->impl_, handle);
    Record(*host, CallKind::NEW_HANDLE,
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
      // Entries stay in the table after disposal, which is how a late use is told apart from a
      // handle the host never made.
      Problem(host, std::string(call) + " of a handle the host never made");
    } else if (entry->disposed) {
      // `call` is both the message text and the switch between the two wordings, so DisposeHandle
      // must pass exactly this name.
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
    // Tested before the fault rules, so a lock of an unusable handle does not advance any rule's
    // count.
    if (entry == nullptr) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if ((fault = Fault(*host, CallKind::LOCK_HANDLE))) {
      err = *fault;
    } else {
      // Locks nest by count and each returns the same block. An injected failure leaves the count
      // alone, so the effect owes no unlock for it.
      ++entry->locks;
      block = entry->block;
    }
    Record(*host, CallKind::LOCK_HANDLE, {entry != nullptr ? int64_t(entry->id) : 0, 0, 0, 0}, err,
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
      // A host-made handle arrives already locked without that lock being in the count, so the
      // effect's first unlock may rightly take it from 0 to -1. On a handle the effect made, the
      // same step is reported.
      if (entry->locks <= 0 && !entry->hostMade) {
        Problem(*host, "host_unlock_handle of handle " + std::to_string(entry->id) +
                           " that is not locked");
      }
      --entry->locks;
    }
    Record(*host, CallKind::UNLOCK_HANDLE, {entry != nullptr ? int64_t(entry->id) : 0, 0, 0, 0},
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
      // The entry outlives its block. Clearing the pointer and setting the flag makes Usable
      // reject the handle from now on, which prevents a second free.
      entry->block = nullptr;
      entry->disposed = true;
    }
    Record(*host, CallKind::DISPOSE_HANDLE, {entry != nullptr ? int64_t(entry->id) : 0, 0, 0, 0},
           entry != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM);
  }

  static double Sqrt(double value) {
    // The host is needed only for the log; the result is computed with or without one.
    if (Host* host = Current("sqrt")) {
      Record(*host, CallKind::SQRT, {}, PF_Err_NONE, false, value);
    }
    return std::sqrt(value);
  }

  static int Sprintf(char* buffer, const char* format, ...) {
    Host* host = Current("sprintf");
    if (buffer == nullptr || format == nullptr) {
      if (host != nullptr) {
        Problem(*host, "sprintf with a null buffer or format");
        Record(*host, CallKind::SPRINTF, {}, PF_Err_BAD_CALLBACK_PARAM);
      }
      return 0;
    }
    va_list values;
    va_start(values, format);
    // At most 255 characters and a terminator are written, while the return value is the full
    // length wanted. A text of 300 characters is logged with the lengths 255 and 300, and the
    // effect gets 255 back.
    const int wanted = std::vsnprintf(buffer, TEXT_BUFFER_SIZE, format, values);
    va_end(values);
    // A negative result is a formatting error that may leave the buffer without a usable text, so
    // it is emptied before strlen reads it; the call then returns 0.
    if (wanted < 0) {
      buffer[0] = '\0';
    }
    const size_t written = std::strlen(buffer);
    if (host != nullptr) {
      Record(*host, CallKind::SPRINTF, {static_cast<int64_t>(written), wanted, 0, 0}, PF_Err_NONE,
             false, 0.0, std::string(buffer, written));
    }
    return static_cast<int>(written);
  }

  static char* Strcpy(char* dst, const char* src) {
    Host* host = Current("strcpy");
    if (dst == nullptr || src == nullptr) {
      if (host != nullptr) {
        Problem(*host, "strcpy with a null pointer");
        Record(*host, CallKind::STRCPY, {}, PF_Err_BAD_CALLBACK_PARAM);
      }
      return dst;
    }
    // The scan stops after 256 bytes even if no terminator turns up. A text of 255 bytes is copied
    // whole; one of 256 or more gives 256 here and is cut to 255, with its terminator at dst[255].
    size_t length = strnlen(src, TEXT_BUFFER_SIZE);
    if (length == TEXT_BUFFER_SIZE) {
      if (host != nullptr) {
        Problem(*host, "strcpy of a text longer than 255 bytes (cut)");
      }
      length = TEXT_BUFFER_SIZE - 1;
    }
    std::memmove(dst, src, length);
    dst[length] = '\0';
    if (host != nullptr) {
      Record(*host, CallKind::STRCPY, {static_cast<int64_t>(length), 0, 0, 0}, PF_Err_NONE, false,
             0.0, std::string(dst, length));
    }
    return dst;
  }

  // --- basic suite ---

  static int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    Host* host = Current("AcquireSuite");
    // Cleared before anything can fail, so every error path below leaves the effect with null and
    // not with a leftover pointer.
    if (suite != nullptr) {
      *suite = nullptr;
    }
    if (host == nullptr) {
      return SUITE_NOT_FOUND;
    }
    // A std::string cannot be built from a null pointer, and the name is needed for the lookup and
    // the log even when the call is bad.
    const std::string suiteName = name != nullptr ? name : "";
    int32_t err = PF_Err_NONE;
    const auto fault = Fault(*host, CallKind::ACQUIRE_SUITE);
    const auto found = host->impl_->suites.find(suiteName);
    if (fault) {
      err = *fault;
    } else if (name == nullptr || suite == nullptr) {
      Problem(*host, "AcquireSuite with a null pointer");
      err = SUITE_NOT_FOUND;
    } else if (found == host->impl_->suites.end() || found->second.version != version) {
      // A suite that is not provided, or has another version, is an ordinary answer and not a
      // problem, so an effect may probe for optional suites.
      err = SUITE_NOT_FOUND;
    } else {
      *suite = found->second.suite;
      // Counted per suite, so that ReleaseSuite can reject a release without a matching acquire.
      ++found->second.outstanding;
      ++host->impl_->suitesAcquired;
    }
    Record(*host, CallKind::ACQUIRE_SUITE, {version, 0, 0, 0}, err, fault.has_value(), 0.0,
           suiteName);
    return err;
  }

  static int32_t ReleaseSuite(const char* name, int32_t version) {
    Host* host = Current("ReleaseSuite");
    if (host == nullptr) {
      return SUITE_NOT_FOUND;
    }
    const std::string suiteName = name != nullptr ? name : "";
    int32_t err = PF_Err_NONE;
    const auto found = host->impl_->suites.find(suiteName);
    // The end test must come first, since the other two read the entry. Requiring an outstanding
    // count above 0 keeps it from going negative.
    if (found == host->impl_->suites.end() || found->second.version != version ||
        found->second.outstanding <= 0) {
      Problem(*host, "ReleaseSuite of \"" + suiteName + "\" version " + std::to_string(version) +
                         ", which is not acquired");
      err = SUITE_NOT_FOUND;
    } else {
      --found->second.outstanding;
      // Only matched releases are counted, so Host::SuitesOutstanding() cannot drop below zero.
      ++host->impl_->suitesReleased;
    }
    Record(*host, CallKind::RELEASE_SUITE, {version, 0, 0, 0}, err, false, 0.0, suiteName);
    return err;
  }

  // A null token equals nothing, not even another null. These comparisons are not logged.
  static int32_t IsEqual(const char* token1, const char* token2) {
    return token1 != nullptr && token2 != nullptr && std::strcmp(token1, token2) == 0 ? 1 : 0;
  }

  // Shared by the basic suite entries that the host does not support: each leaves one problem and
  // one log record, and its caller then returns the error code.
  static void Unexpected(const char* name) {
    if (Host* host = Current(name)) {
      Problem(*host, std::string("unexpected call of ") + name);
      Record(*host, CallKind::UNEXPECTED, {}, UNSUPPORTED_CALL, false, 0.0, name);
    }
  }

  // The output pointer is cleared although the call fails, so an effect that ignores the error
  // finds null there; ReallocateBlock does the same.
  static int32_t AllocateBlock(uint64_t, void** block) {
    if (block != nullptr) {
      *block = nullptr;
    }
    Unexpected("AllocateBlock");
    return UNSUPPORTED_CALL;
  }
  static int32_t FreeBlock(void*) {
    Unexpected("FreeBlock");
    return UNSUPPORTED_CALL;
  }
  static int32_t ReallocateBlock(void*, uint64_t, void** newBlock) {
    if (newBlock != nullptr) {
      *newBlock = nullptr;
    }
    Unexpected("ReallocateBlock");
    return UNSUPPORTED_CALL;
  }
  static int32_t Undefined() {
    Unexpected("Undefined");
    return UNSUPPORTED_CALL;
  }
};

// The three tables are reset first, so a member not assigned here stays null. It leaves effect_ref
// alone.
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

  // in_data keeps the addresses of both tables, not copies, so they must live at least as long as
  // it does and must not move.
  in_data.utils = &utils;
  in_data.pica_basicP = &basic;
}

}  // namespace harness
