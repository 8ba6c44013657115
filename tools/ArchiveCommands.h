#pragma once

// vexlor-tool's "dov" commands (DOV archives) and "repo add" (a folder that
// any static web server can serve as the update server).

#include "tools/ToolSupport.h"

namespace vexlor::tools {

int DovPack(TArguments& args);
int DovList(TArguments& args);
int DovExtract(TArguments& args);
int RepoAdd(TArguments& args);

} // namespace vexlor::tools
