#pragma once

#include <string>
#include <string_view>

// The program's translatable texts (module VEXLORCE), by identifier.
namespace vexlor {

// The text of an identifier such as "vexlorce.sthreatsfoundstart"; raises for
// an identifier the table does not hold.
const std::string& LoadResString(std::string_view Identifier);

} // namespace vexlor
