#include "app/VexlorCE.h"

#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"

namespace vexlor {

void TMyApp::ThreatFound(std::string Filename, std::string Product, std::string Category) {
  if (Closing())
    return;
  const size_t split = Filename.find_last_of("\\/:");
  const std::string name = split == std::string::npos ? Filename : Filename.substr(split + 1);
  const std::string folder = split == std::string::npos ? std::string() : Filename.substr(0, split + 1);
  const std::string description = name + "\r\n" + "Path: " + folder;
  // The walk's lines are refreshed at most once a frame; while the question
  // is open they show the file it names, not an older one.
  ShowWalkLabels();
  const bool remove = ConfirmThreat(description, Product, Category, rtFile);
  // The program may have been ended while the question was open: then its
  // answer is not acted on, and nothing more is asked or shown.
  if (Closing())
    return;
  if (remove) {
    RemoveThreatFile(Utf8ToUtf16(Filename));
  } else {
    if (!FDeclineNoticeShown)
      WalkMessageBox(u"You have decided to NOT delete a threat found on your handheld device. This can be dangerous. "
                     u"If you should reconsider, please scan again.",
                     platform::MB_ICONEXCLAMATION);
    FDeclineNoticeShown = true;
  }
  UpdateThreatLabels(true);
}

bool TMyApp::ConfirmThreat(const std::string& Description, const std::string& Product, const std::string& Category,
                           TRemovalType Kind) {
  const char* label = Kind == rtFile ? "File: " : Kind == rtRegKey ? "Reg key: " : Kind == rtRegValue ? "Reg value: " : "";
  const std::string message = label + Description + "\r\n" + "Product: " + Product + "\r\n" + "Category: " + Category +
                              "\r\n" + "\r\n" + "Do you want to remove this threat?";
  return WalkMessageBox(Utf8ToUtf16(message), platform::MB_YESNO | platform::MB_ICONEXCLAMATION) == platform::IDYES;
}

void TMyApp::RemoveThreatFile(const std::u16string& Filename) {
  if (platform::DeleteFile(Utf16ToUtf8(Filename))) {
    WalkMessageBox(u"Removal of " + Filename + u" successful.", platform::MB_ICONEXCLAMATION);
    FScanner->SetThreatsFixed(FScanner->ThreatsFixed() + 1);
  } else {
    WalkMessageBox(u"Removal of " + Filename + u" failed!", platform::MB_ICONHAND);
  }
}

} // namespace vexlor
