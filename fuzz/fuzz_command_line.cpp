// fuzz-command-line: an argument vector through vextrel-render's option parsing and checks, in
// process (RunRenderCli with CliHooks::checkOnly): the options, the input opened and read (stills,
// sequences and patterns), the frames planned and the output names checked; no effect instance
// is made and nothing is written. The input is the arguments, each ended by a zero byte (a last
// one without it counts too).
//
// Every file the tool asks for comes from a small file system held here (frame::ReplaceFiles):
// PAM and PPM stills, a damaged PNG, a still sequence with a gap, an earlier frame of a numbered
// output, a read-only file, symbolic links, folders and one folder that takes no new files. No
// real file is created or read (video inputs are refused by the same file system: it has none).
//
// Bounds: at most 64 arguments of at most 256 bytes; the tool's own limits do the rest (100000
// frames a run, sides up to 30000, which patterns draw only when rendering). An input takes
// well under a second.
//
// Checks, beyond the sanitizers: the exit status is 0, or 2 with one line on standard error that
// starts with the program's name (more lines only where an argument holds a line break); any
// exception that escapes is a crash.
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/app/render_cli.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_system.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;
constexpr size_t MAX_ARGUMENT_BYTES = 256;

std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Pam(int width, int height, int maxValue) {
  std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                       "\nDEPTH 4\nMAXVAL " + std::to_string(maxValue) +
                       "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> bytes = Text(header);
  const size_t sampleBytes = maxValue > 255 ? 2 : 1;
  for (size_t i = 0; i < size_t(width) * size_t(height) * 4 * sampleBytes; ++i) {
    bytes.push_back(static_cast<uint8_t>(sampleBytes == 2 && i % 2 == 0 ? i % 128 : i * 7));
  }
  return bytes;
}

struct FakeFiles {
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> folders = {".", "frames", "out", "nowrite"};
  std::set<std::string> readOnly = {"ro.png", "out/ro-0002.pam"};
  std::set<std::string> links = {"link.png", "out/link.pam", "outlink"};

  FakeFiles() {
    files["in.pam"] = Pam(4, 3, 255);
    files["deep.pam"] = Pam(4, 3, 32768);
    files["odd.pam"] = Pam(3, 5, 1023);
    files["plate.ppm"] = Text("P6\n4 3\n255\n" + std::string(36, 'x'));
    files["grey.pgm"] = Text("P2\n2 2\n15\n0 5 10 15\n");
    files["bad.png"] = Text("\x89PNG\r\n\x1a\n not really");
    files["frames/a-1.pam"] = Pam(4, 3, 255);
    files["frames/a-2.pam"] = Pam(4, 3, 255);
    files["frames/a-3.pam"] = Pam(4, 3, 255);
    files["frames/b-0001.ppm"] = files["plate.ppm"];
    files["frames/b-0003.ppm"] = files["plate.ppm"];
    files["frames/c-1.pam"] = Pam(4, 3, 255);
    files["frames/c-2.pam"] = Pam(5, 3, 255);
    files["out/earlier-0007.png"] = Text("old");
    files["ro.png"] = Text("old");
    files["out/ro-0002.pam"] = Text("old");
  }
};

const FakeFiles& Fake() {
  static const FakeFiles FAKE;
  return FAKE;
}

// "./a/b" and "a//b/" as "a/b"; "" as ".".
std::string Normal(const std::string& path) {
  std::string result;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") {
      continue;
    }
    result += (result.empty() ? "" : "/") + part;
  }
  return result.empty() ? "." : result;
}

std::vector<uint8_t> FakeReadFile(const std::string& path) {
  const std::string name = Normal(path);
  if (Fake().folders.count(name) != 0) {
    throw frame::UsageError("cannot read " + path + ": it is a folder");
  }
  auto found = Fake().files.find(name);
  if (found == Fake().files.end()) {
    throw frame::UsageError("cannot read " + path + ": No such file or directory");
  }
  return found->second;
}

bool FakeListFolder(const std::string& folder, std::vector<std::string>* names,
                    std::string* problem) {
  const std::string name = Normal(folder);
  if (Fake().folders.count(name) == 0) {
    *problem = "No such file or directory";
    return false;
  }
  const std::string prefix = name == "." ? "" : name + "/";
  auto add = [&](const std::string& path) {
    if (path != "." && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('/', prefix.size()) == std::string::npos) {
      names->push_back(path.substr(prefix.size()));
    }
  };
  for (const auto& file : Fake().files) {
    add(file.first);
  }
  for (const std::string& sub : Fake().folders) {
    add(sub);
  }
  for (const std::string& link : Fake().links) {
    add(link);
  }
  return true;
}

frame::PathStatus FakeStatus(const std::string& path) {
  const std::string name = Normal(path);
  frame::PathStatus status;
  status.link = Fake().links.count(name) != 0;
  status.folder = Fake().folders.count(name) != 0;
  status.exists = status.link || status.folder || Fake().files.count(name) != 0;
  status.writable = Fake().readOnly.count(name) == 0;
  return status;
}

bool FakeIsFolder(const std::string& path) {
  return Fake().folders.count(Normal(path)) != 0;
}

bool FakeCanCreateBeside(const std::string& path, std::string* problem) {
  const std::string name = Normal(path);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos && name.substr(0, slash) == "nowrite") {
    *problem = "Permission denied";
    return false;
  }
  return true;
}

constexpr frame::FileSystem FAKE_FILES = {FakeReadFile, FakeListFolder, FakeStatus, FakeIsFolder,
                                          FakeCanCreateBeside};

std::vector<std::string> Arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size && args.size() < MAX_ARGUMENTS; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else if (current.size() < MAX_ARGUMENT_BYTES) {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && args.size() < MAX_ARGUMENTS) {
    args.push_back(current);
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool REPLACED = (frame::ReplaceFiles(&FAKE_FILES), true);
  (void)REPLACED;
  const std::vector<std::string> args = Arguments(data, size);
  app::CliHooks hooks;
  hooks.checkOnly = true;
  std::ostringstream out;
  std::ostringstream err;
  const int status = app::RunRenderCli(args, out, err, hooks);
  const std::string message = err.str();
  if (status == 0) {
    return 0;
  }
  if (status != 2) {
    fuzz::Fail("an exit status other than 0 or 2");
  }
  // One line, unless an argument brought a line break of its own into the message.
  bool argumentBreaks = false;
  for (const std::string& arg : args) {
    argumentBreaks = argumentBreaks || arg.find_first_of("\r\n") != std::string::npos;
  }
  if (message.compare(0, 16, "vextrel-render: ") != 0 || message.size() < 18 ||
      message.back() != '\n' || (!argumentBreaks && message.find('\n') != message.size() - 1)) {
    fuzz::Fail("status 2 without one line naming the program");
  }
  return 0;
}
