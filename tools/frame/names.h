// What a name given on the command line is: file extensions and the built-in inputs.
#pragma once

#include <string>
#include <string_view>

namespace frame {

// Whether `path` ends in `extension` (".pam"), ignoring the case of ASCII letters.
bool HasExtension(std::string_view path, std::string_view extension);

bool StartsWith(std::string_view text, std::string_view prefix);

// "pattern:NAME" names a built-in pattern (pattern:skyline is the preview scene).
constexpr std::string_view PATTERN_PREFIX = "pattern:";
bool IsPatternInput(std::string_view input);

// The folder part of a file name, as written ("" for the current folder).
std::string FolderOf(const std::string& path);

}  // namespace frame
