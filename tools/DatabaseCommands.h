#pragma once

// vexlor-tool's "db", "hash" and "rule" commands.

#include "tools/ToolSupport.h"

namespace vexlor::tools {

int DatabaseEncrypt(TArguments& args);
int DatabaseDecrypt(TArguments& args);
int DatabaseInfo(TArguments& args);
int Hash(TArguments& args);
int RuleLines(TArguments& args);

} // namespace vexlor::tools
