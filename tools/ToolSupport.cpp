/*
 * Provides the command-line parsing and host-file helpers shared by the tool's commands.
 * TArguments holds argv from index first. Flag and Value remove the options they consume, and
 * Value records each name it was asked for, so Positional, called last, can report leftover
 * options as unknown or repeated. ToolMain turns a TUsageError into a usage line and any other
 * exception into an error line, both with exit code 2. DevicePathOfHost records, under a lock,
 * each host path the user typed, and WithHostPaths uses those records to rewrite device paths in
 * messages back into the user's form.
 */
#include "tools/ToolSupport.h"

#include "core/Exception.h"
#include "platform/FileSystem.h"
#include "scan/ztFileIteratorScan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

namespace vexlor::tools {

TArguments::TArguments(int argc, char** argv, int first) {
  bool afterOptions = false;
  for (int i = first; i < argc; ++i) {
    const std::string_view text = argv[i];
    // Only the first "--" is dropped. Every later argument, including another "--", is marked
    // AfterOptions and is never read as an option.
    if (!afterOptions && text == "--") afterOptions = true;
    else FArgs.push_back({std::string(text), afterOptions});
  }
}

namespace {

// The option name of an argument: "--name=VALUE" is named "--name".
std::string_view OptionName(std::string_view text) { return text.substr(0, text.find('=')); }

} // namespace

bool TArguments::IsOption(const TArgument& arg) const {
  const std::string& text = arg.Text;
  // A lone "-" (standard input to ReadHostFileInBlocks) and negative numbers such as "-5" are
  // positional arguments.
  return !arg.AfterOptions && text.size() > 1 && text[0] == '-' && !(text[1] >= '0' && text[1] <= '9');
}

bool TArguments::Has(std::initializer_list<std::string_view> names) const {
  return std::any_of(FArgs.begin(), FArgs.end(), [&](const TArgument& arg) {
    // Compares whole texts without consuming anything, so "--help=x" does not count as "--help".
    return IsOption(arg) && std::find(names.begin(), names.end(), arg.Text) != names.end();
  });
}

bool TArguments::Flag(std::string_view name) {
  bool found = false;
  // Every occurrence is removed, so a repeated flag is accepted, while "--upper=yes" is rejected.
  for (auto it = FArgs.begin(); it != FArgs.end();) {
    if (!IsOption(*it) || OptionName(it->Text) != name) {
      ++it;
      continue;
    }
    if (it->Text != name) throw TUsageError{"option " + std::string(name) + " takes no value"};
    it = FArgs.erase(it);
    found = true;
  }
  return found;
}

std::optional<std::string> TArguments::Value(std::string_view name) {
  // The name is recorded even when the option is absent. Only the first occurrence is removed, so
  // a second one left behind makes Positional report it as given more than once.
  FTaken.emplace_back(name);
  for (auto it = FArgs.begin(); it != FArgs.end(); ++it) {
    if (!IsOption(*it) || OptionName(it->Text) != name) continue;
    // "--key=abc" yields "abc", and "--key=" yields an empty value.
    if (it->Text.size() > name.size()) {
      std::string value = it->Text.substr(name.size() + 1);
      FArgs.erase(it);
      return value;
    }
    // The separate form takes the next argument even if it starts with '-', but not one after
    // "--".
    if (it + 1 == FArgs.end() || (it + 1)->AfterOptions)
      throw TUsageError{"option " + std::string(name) + " needs a value"};
    std::string value = (it + 1)->Text;
    FArgs.erase(it, it + 2);
    return value;
  }
  return std::nullopt;
}

std::vector<std::string> TArguments::Positional(size_t min, size_t max) {
  std::vector<std::string> positional;
  for (const auto& arg : FArgs) {
    if (!IsOption(arg)) {
      positional.push_back(arg.Text);
      continue;
    }
    const std::string name(OptionName(arg.Text));
    if (std::find(FTaken.begin(), FTaken.end(), name) != FTaken.end())
      throw TUsageError{"option " + name + " given more than once"};
    throw TUsageError{"unknown option " + arg.Text};
  }
  if (positional.size() < min) throw TUsageError{"missing arguments"};
  // With max 2 and three positionals, the third (index 2) is named as unexpected.
  if (positional.size() > max) throw TUsageError{"unexpected argument " + positional[max]};
  return positional;
}

int ToolMain(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const TUsageError& error) {
    const std::string prefix = error.Command.empty() ? std::string() : error.Command + ": ";
    const std::string help = std::string(name) + (error.Command.empty() ? "" : " " + error.Command) + " --help";
    std::cerr << name << ": " << prefix << error.Message << " (try '" << help << "')\n";
  } catch (const std::exception& error) {
    std::cerr << name << ": error: " << WithHostPaths(error.what()) << "\n";
  }
  // Both kinds of failure end with exit code 2; otherwise run's own result is returned.
  return 2;
}

std::string VersionLine(const char* name) { return std::string(name) + " " + VEXLOR_VERSION; }

namespace {

void ReadBlocks(std::istream& in, const std::string& path, const std::function<void(const char*, size_t)>& consume) {
  std::vector<char> buffer(HostReadBlockSize);
  // The last short read sets eof or fail, but gcount still counts its bytes, so they are consumed
  // before the loop ends. An empty input never calls consume.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) throw EInOutError("Cannot read file \"" + path + "\"");
    if (in.gcount() > 0) consume(buffer.data(), static_cast<size_t>(in.gcount()));
  }
}

} // namespace

void ReadHostFileInBlocks(const std::string& path, const std::function<void(const char*, size_t)>& consume) {
  if (path == "-") return ReadBlocks(std::cin, path, consume);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + path + "\"");
  ReadBlocks(in, path, consume);
}

std::string ReadHostFile(const std::string& path) {
  std::string content;
  ReadHostFileInBlocks(path, [&content](const char* data, size_t size) { content.append(data, size); });
  return content;
}

std::string ProgramHostFolder() {
  // The search order is the environment variable, then share/vexlor beside the executable's parent
  // folder (/usr/bin/vexlor-tool gives /usr/share/vexlor), then the build's stage folder.
  if (const char* dir = std::getenv("VEXLOR_PROGRAM_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto installed = exe.parent_path().parent_path() / "share" / "vexlor";
    if (std::filesystem::is_directory(installed, error)) return installed.string();
  }
  return VEXLOR_STAGE_DIR;
}

void UseHostAsDevice() {
  // With the device root at "/", host paths map directly onto device paths.
  platform::SetDeviceRoot("/");
  platform::MountFolder(platform::ProgramFolder(), ProgramHostFolder());
}

namespace {

// A device path and the host path the user typed for it.
struct TTypedPath {
  std::string Device;
  std::string Typed;
};

std::mutex gTypedLock;
// This list grows with every DevicePathOfHost call and is never cleared; it is read and written
// only under gTypedLock.
std::vector<TTypedPath> gTypedPaths;

std::string WithoutClosingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsBelow(const std::string& devicePath, const std::string& folder) {
  if (!devicePath.starts_with(folder)) return false;
  // "\a\b" is below "\a", but "\ab" is not.
  return devicePath.size() == folder.size() || folder.ends_with('\\') || devicePath[folder.size()] == '\\';
}

} // namespace

std::string DevicePathOfHost(const std::string& hostPath) {
  std::error_code error;
  // If the path cannot be made absolute, it is converted as typed.
  const auto absolute = std::filesystem::absolute(hostPath, error).lexically_normal();
  std::string device = platform::DevicePath(error ? hostPath : absolute.string());
  std::lock_guard lock(gTypedLock);
  gTypedPaths.push_back({device, hostPath});
  return device;
}

std::string HostPathOfDevice(const std::string& devicePath) {
  std::optional<TTypedPath> best;
  {
    std::lock_guard lock(gTypedLock);
    for (const TTypedPath& typed : gTypedPaths)
      if (!typed.Device.empty() && IsBelow(devicePath, typed.Device) &&
          (!best || typed.Device.size() > best->Device.size()))
        best = typed;
  }
  if (!best) return WithoutClosingSlash(platform::HostPath(devicePath));
  // The rest is taken from the host paths, where names holding "\" are back to their own form.
  const std::string host = platform::HostPath(devicePath);
  std::string rest = host.substr(std::min(platform::HostPath(best->Device).size(), host.size()));
  while (rest.starts_with('/')) rest.erase(0, 1);
  while (rest.ends_with('/')) rest.pop_back();
  if (rest.empty()) return best->Typed;
  return best->Typed + (best->Typed.ends_with('/') ? "" : "/") + rest;
}

std::string WithHostPaths(const std::string& message) {
  std::string result;
  size_t pos = 0;
  while (pos < message.size()) {
    // A path starts at a backslash at the start of the message or after a space or a quote, and
    // runs to the next double quote or to the end of the message.
    const bool starts = message[pos] == '\\' && (pos == 0 || message[pos - 1] == ' ' || message[pos - 1] == '"');
    if (!starts) {
      result += message[pos++];
      continue;
    }
    const size_t end = std::min(message.find('"', pos), message.size());
    result += HostPathOfDevice(message.substr(pos, end - pos));
    pos = end;
  }
  return result;
}

bool LooksLikeDatabaseText(const std::vector<std::string>& lines) {
  // One product or rule line anywhere is enough.
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return IsDatabaseLine(line); });
}

} // namespace vexlor::tools
