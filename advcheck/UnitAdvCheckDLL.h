#pragma once

#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <string>

namespace vexlor {

// The optional advanced-check library's entries, as the program calls them.
// AdvancedCheck's verdict is the lowest byte of its result.
using TAdvancedCheckEntry = uint32_t (*)(const char16_t* First, const char16_t* Second);
using TSetMBoxHandleEntry = void (*)(uint32_t Handle);

// One loaded copy of the advanced-check library.
class TAdvCheckDLL {
public:
  explicit TAdvCheckDLL(const std::u16string& FileName);
  ~TAdvCheckDLL();
  TAdvCheckDLL(const TAdvCheckDLL&) = delete;
  TAdvCheckDLL& operator=(const TAdvCheckDLL&) = delete;

  platform::HMODULE LibraryHandle() const { return FLibraryHandle; }
  const std::u16string& FileName() const { return FFileName; }
  TAdvancedCheckEntry AdvancedCheckEntry() const { return FAdvancedCheck; }
  TSetMBoxHandleEntry SetMBoxHandleEntry() const { return FSetMBoxHandle; }

private:
  TSetMBoxHandleEntry FSetMBoxHandle = nullptr;
  platform::HMODULE FLibraryHandle = 0;
  std::u16string FFileName;
  TAdvancedCheckEntry FAdvancedCheck = nullptr;
};

// The process keeps at most one loaded library, AdvCheck. It is loaded on the
// main thread before a walk starts and released by the walker after its last
// check, so it needs no lock.
void LoadAdvCheckLibrary(const std::u16string& FileName);
void UnloadAdvCheckLibrary();
bool AdvCheckLoaded();
void SetAdvCheckMessageOwner(uint32_t Handle);
bool RunAdvancedCheck(const std::u16string& First, const std::u16string& Second);

} // namespace vexlor
