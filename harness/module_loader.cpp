/*
 * Finds and loads an effect's entry point by reading the name from the module's own property list.
 * LoadEffectModule maps the library, locks its PIPL resource, has PiplEntryPointName walk the
 * properties, and looks the name up among the exports. From the moment the library is mapped, each
 * failing step goes through Failure, which frees it and returns a record holding only an error. A
 * successful record owns the library until UnloadEffectModule. Outside Windows only the parser
 * does real work.
 */
#include "harness/module_loader.h"

#include <algorithm>
#include <string>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace harness {

namespace {

constexpr size_t PIPL_HEADER_SIZE = 10;
constexpr size_t PIPL_PROPERTY_HEADER_SIZE = 16;

// Assembles the value low byte first, so neither the machine's byte order nor alignment matters;
// the count at offset 6 is not 4-aligned. Bytes 01 02 00 00 give 513.
uint32_t ReadUint32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// Four-character codes are stored as integers whose first character is the high byte.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
  // The casts to uint8_t keep a negative char from spreading its sign bits over the other bytes.
  // "8BIM" gives 0x3842494D.
  return uint32_t{static_cast<uint8_t>(code[0])} << 24 |
         uint32_t{static_cast<uint8_t>(code[1])} << 16 |
         uint32_t{static_cast<uint8_t>(code[2])} << 8 | uint32_t{static_cast<uint8_t>(code[3])};
}

size_t RoundUpTo4(size_t size) {
  return (size + 3) & ~size_t{3};
}

}  // namespace

std::string PiplEntryPointName(const uint8_t* pipl, size_t size) {
  if (pipl == nullptr || size < PIPL_HEADER_SIZE) {
    return {};
  }
  const uint32_t count = ReadUint32(pipl + 6);
  size_t offset = PIPL_HEADER_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    // offset never passes size, because each step adds at most what is available, so this
    // subtraction cannot wrap.
    if (size - offset < PIPL_PROPERTY_HEADER_SIZE) {
      return {};
    }
    const uint8_t* property = pipl + offset;
    const size_t length = ReadUint32(property + 12);
    const uint8_t* data = property + PIPL_PROPERTY_HEADER_SIZE;
    const size_t available = size - offset - PIPL_PROPERTY_HEADER_SIZE;
    // The length comes from the file, so it is checked against the bytes left before anything is
    // read through data.
    if (length > available) {
      return {};
    }
    if (ReadUint32(property) == FourCharCode("8BIM") &&
        ReadUint32(property + 4) == FourCharCode("8664")) {
      // The name ends at the first NUL, which drops any padding after it; data without a NUL
      // counts as malformed.
      const std::string text(reinterpret_cast<const char*>(data), length);
      const size_t end = text.find('\0');
      return end == std::string::npos ? std::string() : text.substr(0, end);
    }
    // Data is padded to a multiple of 4, but the last property may lack its padding: length 5 with
    // 6 bytes left advances by 6, not 8.
    offset += PIPL_PROPERTY_HEADER_SIZE + std::min(RoundUpTo4(length), available);
  }
  return {};
}

#ifdef _WIN32

namespace {

std::string WindowsErrorText(DWORD code) {
  char text[256] = {};
  // A code without a system text gives length 0, and the result is then the number alone.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // Some texts hold an insert for the file name, which is not filled in here.
  for (size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at)) {
    message.replace(at, 2, "the file");
  }
  // System texts end in a full stop and line break, which would spoil the one-line message this is
  // embedded in.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  std::string result = "Windows error " + std::to_string(code);
  return message.empty() ? result : result + ": " + message;
}

EffectModule Failure(HMODULE library, std::string error) {
  // The library is null when loading itself failed, and there is nothing to free.
  if (library != nullptr) {
    FreeLibrary(library);
  }
  EffectModule module;
  module.error = std::move(error);
  return module;
}

}  // namespace

EffectModule LoadEffectModule(const std::string& path) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    return Failure(nullptr, "cannot be loaded (" + WindowsErrorText(GetLastError()) + ")");
  }
  const WORD language = PIPL_RESOURCE_LANGUAGE;
  HRSRC resource = FindResourceExA(library, "PIPL", MAKEINTRESOURCEA(PIPL_RESOURCE_ID), language);
  HGLOBAL loaded = resource != nullptr ? LoadResource(library, resource) : nullptr;
  const void* pipl = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (pipl == nullptr) {
    return Failure(library, "has no property list (resource PIPL " +
                                std::to_string(PIPL_RESOURCE_ID) + ", language " +
                                std::to_string(PIPL_RESOURCE_LANGUAGE) + ")");
  }
  EffectModule module;
  module.entryPointName =
      PiplEntryPointName(static_cast<const uint8_t*>(pipl), SizeofResource(library, resource));
  if (module.entryPointName.empty()) {
    return Failure(library, "its property list names no 64-bit entry point");
  }
  FARPROC proc = GetProcAddress(library, module.entryPointName.c_str());
  if (proc == nullptr) {
    return Failure(library, "lacks the entry point \"" + module.entryPointName +
                                "\" that its property list names");
  }
  // From here the record holds the library reference, and entryPoint is valid only until it is
  // released.
  module.library = library;
  // void (*)() converts to any function pointer type without a cast warning.
  module.entryPoint = reinterpret_cast<PF_FilterProc>(reinterpret_cast<void (*)()>(proc));
  return module;
}

// Clearing both pointers makes a second call, or a call on a failed record, do nothing.
void UnloadEffectModule(EffectModule& module) {
  if (module.library != nullptr) {
    FreeLibrary(static_cast<HMODULE>(module.library));
  }
  module.library = nullptr;
  module.entryPoint = nullptr;
}

#else

EffectModule LoadEffectModule(const std::string&) {
  EffectModule module;
  module.error = "cannot be loaded: loading module files needs the Windows build";
  return module;
}

// There is no library to free, since loading never succeeds on this platform.
void UnloadEffectModule(EffectModule& module) {
  module.library = nullptr;
  module.entryPoint = nullptr;
}

#endif

}  // namespace harness
