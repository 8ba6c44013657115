#pragma once

// Runs a command-line tool as a script would: arguments quoted for the shell,
// standard input from a text, standard output and error captured.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vexlor::testing {

struct TToolResult {
  int ExitCode;
  std::string Out, Err;
};

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs Program with Args; Folder holds the captured streams; Environment
// ("NAME=value ...", or a command such as setpriv that runs the tool) goes
// before the command; WorkingFolder, when given, is the tool's current folder.
inline TToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& folder, const std::string& input = "",
                           const std::string& environment = "", const std::string& workingFolder = "") {
  std::string command = (workingFolder.empty() ? "" : "cd " + Quote(workingFolder) + " && ") + environment + " " +
                        Quote(program);
  for (const auto& arg : args) command += " " + Quote(arg);
  const auto out = folder / ".out", err = folder / ".err", in = folder / ".in";
  std::ofstream(in, std::ios::binary) << input;
  command += " < " + Quote(in.string()) + " > " + Quote(out.string()) + " 2> " + Quote(err.string());
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

} // namespace vexlor::testing
