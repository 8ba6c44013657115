#pragma once

#include <cstdint>
#include <string>

// Dynamic libraries by device path; handles are small numbers, 0 for none.
namespace vexlor::platform {

using HMODULE = uint32_t;

HMODULE LoadLibraryW(const std::u16string& devicePath);
// The address of an export, or null.
void* GetProcAddressW(HMODULE module, const std::u16string& name);
bool FreeLibrary(HMODULE module);

} // namespace vexlor::platform
