#include "tools/ToolSupport.h"

#include "core/Exception.h"
#include "platform/FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace vexlor::tools {

TArguments::TArguments(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) FArgs.emplace_back(argv[i]);
}

bool TArguments::Flag(std::string_view name) {
  for (auto it = FArgs.begin(); it != FArgs.end(); ++it) {
    if (*it == name) {
      FArgs.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::string> TArguments::Value(std::string_view name) {
  for (auto it = FArgs.begin(); it != FArgs.end(); ++it) {
    if (*it != name) continue;
    if (it + 1 == FArgs.end()) throw TUsageError{"option " + std::string(name) + " needs a value"};
    std::string value = *(it + 1);
    FArgs.erase(it, it + 2);
    return value;
  }
  return std::nullopt;
}

std::vector<std::string> TArguments::Positional(size_t min, size_t max) {
  for (const auto& arg : FArgs)
    if (arg.size() > 1 && arg.starts_with("--")) throw TUsageError{"unknown option " + arg};
  if (FArgs.size() < min || FArgs.size() > max) throw TUsageError{"wrong number of arguments"};
  return FArgs;
}

int ToolMain(const char* name, const char* usage, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const TUsageError& error) {
    std::cerr << name << ": " << error.Message << "\n" << usage;
  } catch (const std::exception& error) {
    std::cerr << name << ": error: " << error.what() << "\n";
  }
  return 2;
}

namespace {

void ReadBlocks(std::istream& in, const std::string& path, const std::function<void(const char*, size_t)>& consume) {
  std::vector<char> buffer(HostReadBlockSize);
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
  platform::SetDeviceRoot("/");
  platform::MountFolder(platform::ProgramFolder(), ProgramHostFolder());
}

std::string DevicePathOfHost(const std::string& hostPath) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(hostPath, error).lexically_normal();
  return platform::DevicePath(error ? hostPath : absolute.string());
}

} // namespace vexlor::tools
