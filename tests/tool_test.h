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

#ifndef _WIN32
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#endif

#include "tools/app/render_cli.h"

namespace vextrel_test {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// vextrel-render with `args` (without the program's name), its output captured.
inline Outcome RunTool(const std::vector<std::string>& args,
                       const app::CliHooks& hooks = app::CliHooks()) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = app::RunRenderCli(args, out, err, hooks);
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

// A command line as a failing check shows it: each argument followed by a space.
inline std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& arg : args) {
    shown += arg + " ";
  }
  return shown;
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

#ifndef _WIN32
// The real program with `arguments`, its standard output to /dev/null and its standard error
// into the file `errors`; -1 when it cannot be started.
inline pid_t Spawn(std::vector<std::string> arguments, const std::string& errors) {
  arguments.insert(arguments.begin(), VEXTREL_RENDER_PROGRAM);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

inline std::string TextOf(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Waits until `done` holds (at most two minutes).
template <typename Condition>
void WaitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#endif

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
                     const app::CliHooks& hooks = app::CliHooks()) {
    return RunTool(args, hooks);
  }

  std::filesystem::path dir_;
};

}  // namespace vextrel_test
