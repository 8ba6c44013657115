#pragma once

// vexlor-tool's "dov" commands (DOV archives) and "repo" commands (a folder
// that any static web server can serve as the update server, and the keys
// that sign its catalogue).

#include "tools/ToolSupport.h"

namespace vexlor::tools {

int DovPack(TArguments& args);
int DovList(TArguments& args);
int DovExtract(TArguments& args);
int RepoAdd(TArguments& args);
int RepoSign(TArguments& args);
int RepoKeygen(TArguments& args);

} // namespace vexlor::tools
