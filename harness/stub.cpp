// Temporary stand-ins so that code written against the harness links; replaced shortly.
#include <cstdlib>

#include "harness/harness.h"

namespace harness {

// Empty, but it must be a complete type because the Host constructor creates one with new.
struct Host::Impl {};

Image::Image() = default;
// Keeps the spec and allocates nothing, so world_ stays zeroed: a 4 x 2 image reports Width() 4
// but RowBytes() 0 and a null data pointer.
Image::Image(const ImageSpec& spec) : spec_(spec) {}
// Fills the first three ImageSpec fields by position, so their declared order matters; the rest
// keep their defaults.
Image::Image(int32_t width, int32_t height, bool deep) : spec_{width, height, deep} {}
Image::~Image() = default;
// With no pixel memory to hand over, a move is a copy of the spec, and the source keeps its own.
Image::Image(Image&& other) noexcept : spec_(other.spec_) {}
Image& Image::operator=(Image&& other) noexcept {
  spec_ = other.spec_;
  return *this;
}
Image Image::Clone() const {
  return Image(spec_);
}
// Aborts for any coordinates, since there is no pixel to return; the other single-pixel accessors
// do likewise.
PF_Pixel Image::Get8(int32_t, int32_t) const {
  std::abort();
}
void Image::Set8(int32_t, int32_t, PF_Pixel) {
  std::abort();
}
PF_Pixel16 Image::Get16(int32_t, int32_t) const {
  std::abort();
}
void Image::Set16(int32_t, int32_t, PF_Pixel16) {
  std::abort();
}
void Image::Fill8(PF_Pixel) {}
void Image::Fill16(PF_Pixel16) {}
void Image::FillNoise(uint32_t) {}
std::vector<uint8_t> Image::Bytes() const {
  return {};
}
// False tells the caller that nothing was written, which holds here for any size.
bool Image::SetBytes(const uint8_t*, size_t) {
  return false;
}
std::vector<std::string> Image::CheckPadding(const std::string&) const {
  return {};
}
// Not even an image and itself compare equal, so operator!= is always true.
bool operator==(const Image&, const Image&) {
  return false;
}

const char* CallKindName(CallKind) {
  return "?";
}
// Ignores the keys and the time, so the result is the fallback even when keys are given.
PF_Fixed InterpolateKeys(const std::vector<Key>&, int32_t, PF_Fixed fallback) {
  return fallback;
}
std::string CommandName(PF_Cmd) {
  return "?";
}

Host::Host() : impl_(new Impl) {}
Host::~Host() = default;
void Host::SetInput(Image image) {
  // Goes through Image's move assignment, so only the spec arrives in the host.
  input_ = std::move(image);
}
void Host::SetOutput(Image image) {
  output_ = std::move(image);
}
void Host::NewOutput() {}
void Host::SetTimeStep(int32_t) {}
void Host::SetKeys(PF_ParamIndex, std::vector<Key>) {}
void Host::SetDefaultValue(PF_ParamIndex, PF_Fixed) {}
void Host::SetParamDef(PF_ParamIndex, const PF_ParamDef&) {}
PF_Fixed Host::ValueAt(PF_ParamIndex, int32_t) const {
  return 0;
}
bool Host::AdoptRegisteredParams() {
  return false;
}
PF_Handle Host::NewHostHandle(const std::vector<uint8_t>&) {
  return nullptr;
}
bool Host::WriteRecord(const SequenceRecord&) {
  return false;
}
std::optional<SequenceRecord> Host::ReadRecord() const {
  return std::nullopt;
}
std::vector<uint8_t> Host::HandleBytes(PF_Handle) const {
  return {};
}
std::optional<HandleInfo> Host::InfoOf(PF_Handle) const {
  return std::nullopt;
}
std::vector<HandleInfo> Host::Handles() const {
  return {};
}
size_t Host::LiveHandleCount() const {
  return 0;
}
void Host::ProvideSuite(const std::string&, int32_t, const void*) {}
int32_t Host::SuitesAcquired() const {
  return 0;
}
int32_t Host::SuitesReleased() const {
  return 0;
}
void Host::SetProgressStop(int32_t, PF_Err) {}
void Host::ClearProgressStop() {}
std::vector<CallRecord> Host::LogOf(CallKind) const {
  return {};
}
void Host::ClearLog() {}
void Host::AddFault(const FaultRule&) {}
void Host::ClearFaults() {}
void Host::PrepareCommand() {}
// Never calls the entry point. It returns an error together with a message, so a test that runs a
// command fails visibly instead of passing on an effect that never ran.
CommandResult Host::Dispatch(PF_FilterProc, PF_Cmd) {
  return {PF_Err_INTERNAL_STRUCT_DAMAGED, {"harness not implemented yet"}};
}
// Gives the same failure as Dispatch, and does not call PrepareCommand first.
CommandResult Host::Run(PF_FilterProc entry, PF_Cmd cmd) {
  return Dispatch(entry, cmd);
}
// The list is never empty, even after ClearProblems, so a check for a problem-free lifecycle
// cannot pass.
std::vector<std::string> Host::LifecycleProblems() const {
  return {"harness not implemented yet"};
}
void Host::ClearProblems() {}
// Null even inside a CurrentHostScope, whose constructor does not register its host.
Host* Host::Current() {
  return nullptr;
}
void Host::InitRecords() {}
CurrentHostScope::CurrentHostScope(Host&) : previous_(nullptr) {}
CurrentHostScope::~CurrentHostScope() = default;

PF_Err EffectInstance::About() {
  return Command(PF_Cmd_ABOUT);
}
PF_Err EffectInstance::GlobalSetup() {
  return Command(PF_Cmd_GLOBAL_SETUP);
}
PF_Err EffectInstance::ParamsSetup() {
  return Command(PF_Cmd_PARAMS_SETUP);
}
PF_Err EffectInstance::SequenceSetup() {
  return Command(PF_Cmd_SEQUENCE_SETUP);
}
PF_Err EffectInstance::SequenceResetup() {
  return Command(PF_Cmd_SEQUENCE_RESETUP);
}
PF_Err EffectInstance::SequenceSetdown() {
  return Command(PF_Cmd_SEQUENCE_SETDOWN);
}
PF_Err EffectInstance::GlobalSetdown() {
  return Command(PF_Cmd_GLOBAL_SETDOWN);
}
// The time is dropped; only the command is sent.
PF_Err EffectInstance::Render(int32_t) {
  return Command(PF_Cmd_RENDER);
}
// Sends the global setup alone, without the parameter and sequence steps; Finish mirrors it with
// the global setdown alone.
PF_Err EffectInstance::Start() {
  return GlobalSetup();
}
PF_Err EffectInstance::Finish() {
  return GlobalSetdown();
}

}  // namespace harness
