// vexlor-tool: support utilities for the program's files.

#include "tools/ArchiveCommands.h"
#include "tools/DatabaseCommands.h"
#include "tools/RegistryCommands.h"
#include "tools/ToolSupport.h"
#include "tools/UpdateCommands.h"

#include <map>
#include <string>

namespace vexlor::tools {
namespace {

const char* const kUsage =
    "usage: vexlor-tool COMMAND ...\n"
    "  db encrypt PLAIN OUT [--key TEXT] [--hash sapphire320|md5]  encipher a database's plain text\n"
    "  db decrypt VLB OUT [--key TEXT] [--hash sapphire320|md5]    decipher a database file\n"
    "  db info VLB [--key TEXT]                                    date, counts and suspicious lines\n"
    "  hash md5|sapphire320 FILE                                   digest of FILE (- for standard input)\n"
    "  dov pack OUT.dov [--dir BASE] FILE...                       a DOV archive of the files (names below BASE)\n"
    "  dov list ARCHIVE                                            name, size and MD5 of each entry\n"
    "  dov extract ARCHIVE DEST [--date yyyy-mm-dd]                unpack into the folder DEST\n"
    "  repo add REPO_DIR NAME.dov --description TEXT --date yyyy-mm-dd --file0 FILE [--dir BASE] [--sign SECRET] FILE...\n"
    "                                                              add an update to a folder served over HTTP\n"
    "  repo sign REPO_DIR SECRET                                   date and sign the folder's catalogue again\n"
    "  repo keygen SECRET PUBLIC                                   a key pair for signing (PUBLIC goes to updates.pub)\n"
    "  update [--server HOST[:PORT]] [--program-dir DIR] [--settings REG_XML] [--list | --yes]\n"
    "                                                              list or install the server's new updates\n"
    "  reg get FILE KEY NAME                                       a value of a settings store (reg.xml)\n"
    "  reg set FILE KEY NAME int|string|binary|date VALUE          write a value (binary: hex; date: yyyy-mm-dd [hh:nn:ss])\n"
    "  reg delete FILE KEY                                         remove a key with everything below it\n"
    "  reg dump FILE                                               every key and value\n"
    "  (KEY starts with the root key: HKEY_CURRENT_USER\\SOFTWARE\\...; 8-byte binary values are dates)\n";

using TCommand = int (*)(TArguments&);

// Commands are named by one or two words; the arguments follow them.
const std::map<std::string, TCommand> kCommands = {
    {"db encrypt", DatabaseEncrypt},
    {"db decrypt", DatabaseDecrypt},
    {"db info", DatabaseInfo},
    {"hash", Hash},
    {"dov pack", DovPack},
    {"dov list", DovList},
    {"dov extract", DovExtract},
    {"repo add", RepoAdd},
    {"repo sign", RepoSign},
    {"repo keygen", RepoKeygen},
    {"update", Update},
    {"reg get", RegistryGet},
    {"reg set", RegistrySet},
    {"reg delete", RegistryDelete},
    {"reg dump", RegistryDump},
};

int Run(int argc, char** argv) {
  UseHostAsDevice();
  for (const int words : {2, 1}) {
    if (argc <= words) continue;
    std::string name = argv[1];
    if (words == 2) name += std::string(" ") + argv[2];
    const auto command = kCommands.find(name);
    if (command == kCommands.end()) continue;
    TArguments args(argc, argv, 1 + words);
    return command->second(args);
  }
  throw TUsageError{argc < 2 ? "missing command" : "unknown command"};
}

} // namespace
} // namespace vexlor::tools

int main(int argc, char** argv) {
  return vexlor::tools::ToolMain("vexlor-tool", vexlor::tools::kUsage, vexlor::tools::Run, argc, argv);
}
