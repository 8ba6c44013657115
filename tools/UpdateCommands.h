#pragma once

// vexlor-tool's "update": the unattended updater for scripts and fleets.

#include "tools/ToolSupport.h"

namespace vexlor::tools {

int Update(TArguments& args);

} // namespace vexlor::tools
