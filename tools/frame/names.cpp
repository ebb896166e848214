/*
 * Classifies names from the command line by their text alone, and cuts the folder part out of a
 * path without touching the disk.
 */
#include "tools/frame/names.h"

#include <algorithm>
#include <filesystem>

namespace frame {

bool HasExtension(std::string_view path, std::string_view extension) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test comes first, since path.end() - extension.size() would otherwise point before
  // the text.
  return path.size() >= extension.size() &&
         std::equal(extension.begin(), extension.end(), path.end() - extension.size(),
                    [&lower](char a, char b) { return lower(a) == lower(b); });
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsPatternInput(std::string_view input) {
  return StartsWith(input, PATTERN_PREFIX);
}

std::string FolderOf(const std::string& path) {
  return std::filesystem::u8path(path).parent_path().u8string();
}

}  // namespace frame
