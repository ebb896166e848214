// The error types of the command-line tools.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace frame {

// Thrown for anything the user gave that cannot be used: an unknown option, a malformed value,
// a missing, unreadable or unsupported file found before any work starts. Reported as one line,
// exit status 2. The message is a complete sentence fragment without a newline.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Thrown when something fails once the work has started: a write that fails ("cannot write
// out.0007.png: No space left on device"), an input frame that disappears or is truncated
// mid-run. Reported as one line, exit status 1; the frames completed before it are kept.
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

// Throws UsageError "WHAT: \"TEXT\" PROBLEM": a value given for WHAT (an option) cannot be used.
[[noreturn]] inline void FailValue(std::string_view what, std::string_view text,
                                   std::string_view problem) {
  throw UsageError(std::string(what) + ": \"" + std::string(text) + "\" " + std::string(problem));
}

// Throws UsageError "SOURCE: PROBLEM": the file SOURCE cannot be used.
[[noreturn]] inline void FailFile(std::string_view source, std::string_view problem) {
  throw UsageError(std::string(source) + ": " + std::string(problem));
}

}  // namespace frame
