// vexlor-tool: support utilities for the program's files.

#include "tools/ArchiveCommands.h"
#include "tools/DatabaseCommands.h"
#include "tools/RegistryCommands.h"
#include "tools/ToolSupport.h"
#include "tools/UpdateCommands.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>

namespace vexlor::tools {
namespace {

using TCommand = int (*)(TArguments&);

// A command, named by one or two words, with the arguments that follow them,
// what it does, and any notes its own help adds.
struct TCommandInfo {
  // One or two words joined by one space. Run matches the first one or two arguments against it
  // exactly, and ListUsage selects by its prefix.
  const char* Name;
  TCommand Run;
  const char* Arguments;
  const char* Summary;
  // Defaults to empty, so CommandUsage can always append it; the reg commands share kKeyNote.
  const char* Notes = "";
};

// Printed once under a command list that shows any reg command, and in each reg command's own
// help.
const char* const kKeyNote =
    "KEY starts with the root key: HKEY_CURRENT_USER\\SOFTWARE\\...; 8-byte binary values are dates.\n";

// The command list follows this order. FindCommand takes the first exact match, so names must be
// unique.
const TCommandInfo kCommands[] = {
    {"db encrypt", DatabaseEncrypt, "PLAIN OUT [--key TEXT] [--hash sapphire320|md5]",
     "encipher a database's plain text",
     "Warns on standard error of lines the scanner reads in a way their writer hardly meant\n"
     "(as db info does); the file is written all the same.\n"},
    {"db decrypt", DatabaseDecrypt, "VLB OUT [--key TEXT] [--hash sapphire320|md5]", "decipher a database file"},
    {"db info", DatabaseInfo, "VLB [--key TEXT]", "date, counts and suspicious lines",
     "Warns of unknown item names, malformed rule ids (not \"0x\" and 8 hexadecimal digits),\n"
     "duplicate ids and rules that can never match. Exit code 1 when it warned.\n"},
    {"rule", RuleLines, "[--name] [--product NAME[|CATEGORY]] [--database VLB [--key TEXT]] FILE...",
     "rule lines that find each FILE",
     "Prints one rule line per FILE: its id, a tab and filesize=N,md5=DIGEST (with --name,\n"
     "filename=NAME first). With --product a product line \":: NAME|CATEGORY\" comes first\n"
     "(category \"Unknown\" when none is given). Ids count up from 0x00000001, or from the\n"
     "highest id of the database VLB plus one. Append the lines to the database's plain text.\n"},
    {"hash", Hash, "md5|sapphire320 [--upper] FILE", "digest of FILE (- for standard input)",
     "--upper prints the digest in upper case, as rules compare it.\n"},
    {"dov pack", DovPack, "OUT.dov [--dir BASE] FILE...", "a DOV archive of the files (names below BASE)"},
    {"dov list", DovList, "ARCHIVE", "name, size and MD5 of each entry"},
    {"dov extract", DovExtract, "ARCHIVE DEST [--date yyyy-mm-dd]", "unpack into the folder DEST"},
    {"repo add", RepoAdd,
     "REPO_DIR NAME.dov --description TEXT --date yyyy-mm-dd --file0 FILE [--dir BASE] [--sign SECRET] FILE...",
     "add an update to a folder served over HTTP",
     "--file0 names the packed file (as named in the archive) whose date tells a program folder\n"
     "whether it has the update already; it must be among the packed files.\n"},
    {"repo sign", RepoSign, "REPO_DIR SECRET", "date and sign the folder's catalogue again"},
    {"repo keygen", RepoKeygen, "SECRET PUBLIC", "a key pair for signing (PUBLIC goes to updates.pub)"},
    {"update", Update, "[--server HOST[:PORT]] [--program-dir DIR] [--settings REG_XML] [--list | --yes]",
     "list or install the server's new updates"},
    {"reg get", RegistryGet, "FILE KEY NAME", "a value of a settings store (reg.xml)", kKeyNote},
    {"reg set", RegistrySet, "FILE KEY NAME int|string|binary|date VALUE",
     "write a value (binary: hex; date: yyyy-mm-dd [hh:nn:ss])", kKeyNote},
    {"reg delete", RegistryDelete, "FILE KEY", "remove a key with everything below it", kKeyNote},
    {"reg dump", RegistryDump, "FILE", "every key and value", kKeyNote},
};

// One line of the command list: the command and its arguments, then what it
// does in a column of its own (on a line of its own after long arguments).
std::string ListLine(const TCommandInfo& command) {
  // Summaries start at column 62. A 30-character prefix gets 32 spaces; one of 62 characters or
  // more is followed by a newline and 62 spaces, so its summary starts the next line in the same
  // column.
  constexpr size_t kColumn = 62;
  std::string line = std::string("  ") + command.Name + " " + command.Arguments;
  line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(kColumn, ' ');
  return line + command.Summary + "\n";
}

// The usage of every command whose name starts with Prefix ("" for all).
std::string ListUsage(const std::string& prefix) {
  // With a prefix such as "db " the usage line names the group before COMMAND.
  std::string usage = prefix.empty() ? "usage: vexlor-tool COMMAND ...\n" : "usage: vexlor-tool " + prefix + "COMMAND ...\n";
  bool registry = false;
  for (const auto& command : kCommands) {
    if (!std::string_view(command.Name).starts_with(prefix)) continue;
    usage += ListLine(command);
    // Only remembers that a reg command was listed, so the key note is added once after the list
    // rather than on every line.
    registry = registry || std::string_view(command.Name).starts_with("reg ");
  }
  if (registry) usage += kKeyNote;
  // The general notes on option syntax and help appear only in the full list.
  if (prefix.empty())
    usage += "An option's value may also be given as --option=VALUE; after \"--\" every argument is\n"
             "positional. COMMAND --help shows a command's own help; -V, --version the version.\n";
  return usage;
}

// Each given Notes text ends in a newline, so nothing is added after it.
std::string CommandUsage(const TCommandInfo& command) {
  return std::string("usage: vexlor-tool ") + command.Name + " " + command.Arguments + "\n" + command.Summary +
         ".\n" + command.Notes;
}

const TCommandInfo* FindCommand(const std::string& name) {
  for (const auto& command : kCommands)
    if (name == command.Name) return &command;
  return nullptr;
}

bool IsHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

int RunCommand(const TCommandInfo& command, TArguments& args) {
  // Checked before running the command, so its help works even when its other arguments are
  // missing or wrong.
  if (args.Has({"-h", "--help"})) {
    std::cout << CommandUsage(command);
    return 0;
  }
  try {
    return command.Run(args);
  } catch (TUsageError& error) {
    // Tags the error with this command, so main's hint points at this command's own help; the
    // error is then rethrown.
    error.Command = command.Name;
    throw;
  }
}

int Run(int argc, char** argv) {
  if (argc < 2) throw TUsageError{"missing command"};
  const std::string first = argv[1];
  // Help and version are recognised only as the first argument; later on they belong to a command.
  if (IsHelp(first)) {
    std::cout << ListUsage("");
    return 0;
  }
  if (first == "-V" || first == "--version") {
    std::cout << VersionLine("vexlor-tool") << "\n";
    return 0;
  }
  // Set up before any command runs, so host paths given to every command can be turned into device
  // paths.
  UseHostAsDevice();
  // The two-word form is tried first. argc <= words skips a form that lacks enough arguments. For
  // example, "vexlor-tool update --yes" finds no "update --yes", then matches "update" with
  // options from argv[2].
  for (const int words : {2, 1}) {
    if (argc <= words) continue;
    const TCommandInfo* command = FindCommand(words == 2 ? first + " " + argv[2] : first);
    if (command == nullptr) continue;
    // Options and positionals start after the command words: at argv index 2 for one word, 3 for
    // two.
    TArguments args(argc, argv, 1 + words);
    return RunCommand(*command, args);
  }
  // No command matched; if the first word opens some command's name, the rest is judged within
  // that group.
  const bool isGroup = std::any_of(std::begin(kCommands), std::end(kCommands), [&](const TCommandInfo& command) {
    return std::string_view(command.Name).starts_with(first + " ");
  });
  if (!isGroup) throw TUsageError{"unknown command " + first};
  // For example "vexlor-tool db" alone; the error carries the group, so the hint names the group's
  // help.
  if (argc == 2) throw TUsageError{"missing command", first};
  // Only "GROUP --help" or "GROUP -h" lists the group's commands; any other second word is an
  // unknown command of the group.
  if (!IsHelp(argv[2])) throw TUsageError{std::string("unknown command ") + argv[2], first};
  std::cout << ListUsage(first + " ");
  return 0;
}

} // namespace
} // namespace vexlor::tools

// ToolMain turns usage errors and any other exception into a one-line message and exit code 2.
int main(int argc, char** argv) {
  return vexlor::tools::ToolMain("vexlor-tool", vexlor::tools::Run, argc, argv);
}
