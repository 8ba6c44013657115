/*
 * Keeps at most one loaded copy of the advanced-check library in the file-private AdvCheck and
 * routes the program's calls to its two entries. LoadAdvCheckLibrary frees any earlier copy before
 * building a new one, and drops the new one again when no handle was obtained, so AdvCheckLoaded
 * is true only with a handle. Both entries are looked up once, at construction, and either may be
 * null: then SetAdvCheckMessageOwner does nothing and RunAdvancedCheck answers false.
 */
#include "advcheck/UnitAdvCheckDLL.h"

#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "core/Unicode.h"

#include <memory>

namespace vexlor {
namespace {

std::unique_ptr<TAdvCheckDLL> AdvCheck;

void ShowFailure(const std::u16string& text) {
  platform::MessageBoxW(0, text, u"AdvancedCheck failed", platform::MB_OK);
}

} // namespace

TAdvCheckDLL::TAdvCheckDLL(const std::u16string& FileName) : FFileName(FileName) {
  // A missing file is only reported and loading is still tried, so a missing library shows two
  // boxes, this one and the load failure below.
  if (!platform::FileExists(Utf16ToUtf8(FileName))) ShowFailure(u"Could not find library " + FileName);
  FLibraryHandle = platform::LoadLibraryW(FileName);
  if (FLibraryHandle != 0) {
    FAdvancedCheck = reinterpret_cast<TAdvancedCheckEntry>(platform::GetProcAddressW(FLibraryHandle, u"AdvancedCheck"));
    FSetMBoxHandle = reinterpret_cast<TSetMBoxHandleEntry>(platform::GetProcAddressW(FLibraryHandle, u"SetMBoxHandle"));
  }
  if (FLibraryHandle == 0) ShowFailure(u"Could not load library " + FileName);
}

TAdvCheckDLL::~TAdvCheckDLL() {
  if (FLibraryHandle != 0) platform::FreeLibrary(FLibraryHandle);
}

void LoadAdvCheckLibrary(const std::u16string& FileName) {
  // Resetting first frees the old library before the new one is loaded, so two copies are never
  // loaded at once.
  AdvCheck.reset();
  AdvCheck = std::make_unique<TAdvCheckDLL>(FileName);
  if (AdvCheck->LibraryHandle() == 0) UnloadAdvCheckLibrary();
}

void UnloadAdvCheckLibrary() { AdvCheck.reset(); }

bool AdvCheckLoaded() { return AdvCheck != nullptr; }

void SetAdvCheckMessageOwner(uint32_t Handle) {
  if (AdvCheck && AdvCheck->SetMBoxHandleEntry()) AdvCheck->SetMBoxHandleEntry()(Handle);
}

bool RunAdvancedCheck(const std::u16string& First, const std::u16string& Second) {
  if (!AdvCheck) {
    ShowFailure(u"Advanced check library was not loaded!");
    return false;
  }
  if (!AdvCheck->AdvancedCheckEntry()) return false;
  // c_str() never yields a null pointer, so an empty text arrives as "".
  return (AdvCheck->AdvancedCheckEntry()(First.c_str(), Second.c_str()) & 0xFF) != 0;
}

} // namespace vexlor
