#pragma once

// Shared by the command-line tools: host files, options and the program folder.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::tools {

// Thrown for a command line that cannot be understood; main prints Message in
// one line with a pointer to the help of Command (the tool's own when empty).
struct TUsageError {
  std::string Message;
  std::string Command = {};
};

// The command line after the program (and command) name. An option is "--name
// VALUE", "--name=VALUE" or "--flag"; "--" ends the options, so that every
// argument after it is positional even when it begins with "-". Options are
// taken out one by one; what remains are the positional arguments in order.
class TArguments {
public:
  TArguments(int argc, char** argv, int first);
  // Whether any of the names is given as an option; takes nothing out.
  bool Has(std::initializer_list<std::string_view> names) const;
  bool Flag(std::string_view name);
  std::optional<std::string> Value(std::string_view name);
  // The positional arguments, after every option was taken; raises
  // TUsageError for an unknown or repeated option or a count outside [Min, Max].
  // "-" (standard input) and negative numbers are positional.
  std::vector<std::string> Positional(size_t min, size_t max);

private:
  struct TArgument {
    std::string Text;
    bool AfterOptions;
  };
  bool IsOption(const TArgument& arg) const;
  std::vector<TArgument> FArgs;
  std::vector<std::string> FTaken;
};

// A tool's main: runs Run, printing a usage error in one line with a hint at
// --help and any other error as "NAME: error: MESSAGE" on standard error;
// both give exit code 2.
int ToolMain(const char* name, int (*run)(int, char**), int argc, char** argv);

// The version of the programs, as "NAME VERSION".
std::string VersionLine(const char* name);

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
// The host path of a device path as the user would know it: a path given to
// DevicePathOfHost comes back as it was typed, and one below it as the typed
// path with the rest added ("tree/sub/a.exe"); any other path as its host path.
std::string HostPathOfDevice(const std::string& devicePath);
// Message with every device path in it named by HostPathOfDevice. A device path
// begins with "\" at the start of the text or after a space or a double quote,
// and ends at the next double quote or at the end of the text.
std::string WithHostPaths(const std::string& message);

// Whether deciphered text is a database at all: some line is one a database
// writer wrote (IsDatabaseLine), not noise from a wrong key or a plain file.
bool LooksLikeDatabaseText(const std::vector<std::string>& lines);

} // namespace vexlor::tools
