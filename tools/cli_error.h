// The one error type of the command-line tools: bad input, reported as one line with status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

// Thrown for anything the user gave that cannot be used: an unknown option, a malformed value,
// a missing or unreadable file. The message is a complete sentence fragment without a newline.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace cli
