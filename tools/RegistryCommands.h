#pragma once

// vexlor-tool's "reg" commands: a small editor for a device's settings store.

#include "tools/ToolSupport.h"

namespace vexlor::tools {

int RegistryGet(TArguments& args);
int RegistrySet(TArguments& args);
int RegistryDelete(TArguments& args);
int RegistryDump(TArguments& args);

} // namespace vexlor::tools
