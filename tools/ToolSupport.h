#pragma once

// Shared by the command-line tools: host files, options and the program folder.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::tools {

// Thrown for a command line that cannot be understood; main prints the usage.
struct TUsageError {
  std::string Message;
};

// Options of the form "--name VALUE" or "--flag", taken out of the arguments;
// what remains are the positional arguments in order.
class TArguments {
public:
  TArguments(int argc, char** argv, int first);
  bool Flag(std::string_view name);
  std::optional<std::string> Value(std::string_view name);
  // The positional arguments, after every option was taken; raises
  // TUsageError for an unknown option or a count outside [Min, Max].
  std::vector<std::string> Positional(size_t min, size_t max);

private:
  std::vector<std::string> FArgs;
};

// A tool's main: runs Run, printing a usage error with Usage and any other
// error as "NAME: error: MESSAGE" on standard error; both give exit code 2.
int ToolMain(const char* name, const char* usage, int (*run)(int, char**), int argc, char** argv);

// The content of a host file ("-" is standard input) handed to consume in
// pieces of at most HostReadBlockSize bytes as it is read, so that memory
// stays bounded whatever the size; raises Exception.
constexpr size_t HostReadBlockSize = 64 * 1024;
void ReadHostFileInBlocks(const std::string& path, const std::function<void(const char* data, size_t size)>& consume);
// The whole content of a host file ("-" is standard input); raises Exception.
std::string ReadHostFile(const std::string& path);

// The host folder of the installed program (database, libraries):
// VEXLOR_PROGRAM_DIR, else the installation beside the tool, else the build
// tree's staging folder.
std::string ProgramHostFolder();

// Makes "/" the device root so that host paths are device paths, with the
// program folder mounted at its device place; returns the device path of an
// absolute or relative host path.
void UseHostAsDevice();
std::string DevicePathOfHost(const std::string& hostPath);

} // namespace vexlor::tools
