#include "tools/frame/names.h"

#include <filesystem>

namespace frame {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool HasExtension(std::string_view path, std::string_view extension) {
  if (path.size() < extension.size()) {
    return false;
  }
  std::string_view tail = path.substr(path.size() - extension.size());
  for (size_t i = 0; i < extension.size(); ++i) {
    if (Lower(tail[i]) != Lower(extension[i])) {
      return false;
    }
  }
  return true;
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
