// What the tool's tests share: a folder of each test's own, and vextrel-render run in process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/app/render_cli.h"

namespace vextrel_test {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// vextrel-render with `args` (without the program's name), its output captured.
inline Outcome RunTool(const std::vector<std::string>& args,
                       const cli::CliHooks& hooks = cli::CliHooks()) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = cli::RunRenderCli(args, out, err, hooks);
  return Outcome{status, out.str(), err.str()};
}

// The names in a folder, sorted; temporary files included; none when it cannot be listed.
inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// What a terminal shows after `text`: '\r' returns to the start of the line, where the next
// characters overwrite it, and '\n' starts a new line; trailing blanks dropped. Also the widest
// text ended by a return (a bar redrawn in place), to find one that would wrap.
struct Screen {
  std::vector<std::string> lines;
  size_t widestRedrawn = 0;
};
inline Screen ScreenOf(const std::string& text) {
  Screen screen;
  screen.lines.emplace_back();
  size_t column = 0;
  size_t stretch = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (c == '\r') {
        screen.widestRedrawn = std::max(screen.widestRedrawn, stretch);
      }
      column = 0;
      stretch = 0;
      if (c == '\n') {
        screen.lines.emplace_back();
      }
      continue;
    }
    std::string& line = screen.lines.back();
    if (column < line.size()) {
      line[column] = c;
    } else {
      line += c;
    }
    ++column;
    ++stretch;
  }
  for (std::string& line : screen.lines) {
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return screen;
}

// An empty folder of the test's own, removed afterwards (with its write permission given back
// first, for tests that take it away).
class ToolTest : public ::testing::Test {
 protected:
  using Outcome = vextrel_test::Outcome;

  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Other test processes (other builds, parallel runs) may run the same test at the same time.
    std::random_device random;
    for (;;) {
      dir_ = std::filesystem::temp_directory_path() /
             ("vextrel-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
              std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directories(dir_)) {
        break;
      }
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The names in the test's folder, or in `folder`, sorted.
  std::vector<std::string> Entries() const { return vextrel_test::Entries(dir_); }
  static std::vector<std::string> Entries(const std::filesystem::path& folder) {
    return vextrel_test::Entries(folder);
  }

  static Outcome Run(const std::vector<std::string>& args,
                     const cli::CliHooks& hooks = cli::CliHooks()) {
    return RunTool(args, hooks);
  }

  std::filesystem::path dir_;
};

}  // namespace vextrel_test
