#include "app/VexlorCE.h"

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Unicode.h"
#include "platform/Power.h"
#include "platform/Windows.h"
#include "settings/TRegistry.h"

namespace vexlor {

namespace {

constexpr char16_t kAboutFirstParagraph[] =
    u"Vexlor 0.3 for Pocket PC & Smartphone devices running Windows CE / Mobile.";
// The maker's notice, one line each.
constexpr const char16_t* kMakerNotice[] = {
    u"Copyright (C) 2006 Tolvane Limited. All rights reserved.",
    u"Vexlor is a trademark of Tolvane Limited.",
    u"This program may be copied and given away free of charge, unchanged and complete.",
    u"Support: www.tolvane.example/vexlor",
};

} // namespace

void TAppScanner::Execute() {
  try {
    TFileIteratorScan::Execute();
  } catch (const std::exception& error) {
    if (FOnWalkFailed)
      FOnWalkFailed(error.what());
    throw;
  }
}

TMyApp::TMyApp() {
  SetWindowTitle(kWindowTitle);
  CreateAppWindow(kWindowClass, 202);
  BuildLayout();
  FScanStartTime = 0;
  AddResourceHandler(203, Bind<&TMyApp::ScanCommand>(this));
  AddResourceHandler(204, Bind<&TMyApp::AboutCommand>(this));
  AddResourceHandler(205, Bind<&TMyApp::UpdateCommand>(this));
  AddResourceHandler(kShowWalkLabelsCommand, Bind<&TMyApp::ShowWalkLabels>(this));
  for (TMiniAppLabel* label : {FVersionLabel.get(), FDatabaseLabel.get(), FFilesLabel.get(), FFoldersLabel.get(),
                               FThreatsFoundLabel.get(), FThreatsFixedLabel.get(), FStatusLabel.get()})
    label->SetTransparent(true);
  Run();
}

// The window no longer runs its loop here, but a walk may still be going:
// it is asked to stop and awaited before the labels it writes to go away.
// Messages its handlers send meanwhile are still handled, so it cannot hang.
TMyApp::~TMyApp() {
  FClosing = true;
  if (FScanner) {
    FScanner->Terminate();
    FScanner->WaitFor();
    FScanner.reset();
  }
  FWalkLabels.Stop();
  // A walk ended early never reached its own release of the library.
  UnloadAdvCheckLibrary();
}

TDateTime TMyApp::ReadSettingDate(const std::u16string& Name) {
  TDateTime result = 0;
  try {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (registry.OpenKeyReadOnly(kSettingsKey)) {
      const std::string name = Utf16ToUtf8(Name);
      if (registry.ValueExists(name)) {
        try {
          result = registry.ReadDate(name);
        } catch (const std::exception&) {
          result = 0;
        }
      }
    }
    registry.CloseKey();
  } catch (const std::exception&) {
  }
  return result;
}

void TMyApp::WriteSettingDate(const std::u16string& Name, TDateTime Value) {
  try {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (registry.OpenKey(kSettingsKey, true)) {
      try {
        registry.WriteDate(Utf16ToUtf8(Name), Value);
      } catch (const std::exception&) {
      }
    }
    registry.CloseKey();
  } catch (const std::exception&) {
    // A store that cannot be written stays as it was; nobody is told.
  }
}

std::string TMyApp::VersionText() { return "Version 0.3 / 1.5ce"; }

std::string TMyApp::LastUpdateText(TDateTime Date) {
  if (Date == 0)
    return "Last update: unknown";
  return (IsSmartphone() ? "Updated: " : "Last updated: ") + FormatDate(Date);
}

void TMyApp::AboutCommand() {
  std::u16string text = std::u16string(kAboutFirstParagraph) + u"\r\n\r\n";
  for (size_t i = 0; i < std::size(kMakerNotice); ++i)
    text += (i ? u"\r\n" : u"") + std::u16string(kMakerNotice[i]);
  ShowInfo(text);
}

void TMyApp::DownloadProgress(int64_t, int64_t, uint8_t Percentage) { FProgressBar->SetPosition(Percentage); }

void TMyApp::OnWindowThread(const std::function<void()>& Work) {
  platform::SendToThread(platform::GetWindowThreadId(Handle()), [&] {
    Work();
    return intptr_t{0};
  });
}

// Label texts are written on the window's thread only, so that what the walk
// writes never overlaps the window's own refresh of the walk's labels.
void TMyApp::SetLabel(TMiniAppLabel* Label, const std::u16string& Text) {
  if (Label)
    OnWindowThread([&] { Label->SetText(Text); });
}

// The window's thread shows the walk's boxes, so that none opens once the
// program is ending. A close the user asks for while a box is open waits in
// the window's queue until the box is answered; that answer is then not acted
// on, and the walk's handlers stop short.
int32_t TMyApp::WalkMessageBox(const std::u16string& Text, uint32_t Flags) {
  int32_t answer = 0;
  OnWindowThread([&] {
    if (Closing())
      return;
    answer = ShowMessageBox(Text, Flags);
    if (CloseRequested())
      FClosing = true;
  });
  return Closing() ? 0 : answer;
}

// On the window's thread: whether a close of the window, or the end of its
// loop, is waiting in the queue.
bool TMyApp::CloseRequested() {
  platform::MSG message;
  return platform::PeekMessageW(message, Handle(), platform::WM_CLOSE, platform::WM_CLOSE, platform::PM_NOREMOVE) &&
         (message.message == platform::WM_CLOSE || message.message == platform::WM_QUIT);
}

std::u16string StartStatusText(bool StatusKnown, uint8_t BatteryFlag, uint32_t BatteryLifeTime) {
  std::u16string text = u"Press Scan to begin...";
  if (!StatusKnown)
    return text;
  if (BatteryFlag == platform::BATTERY_FLAG_CRITICAL)
    text = u"Battery critical, do not scan!";
  else if (BatteryFlag == platform::BATTERY_FLAG_LOW)
    text = u"Battery low, maybe charge first?";
  if (BatteryLifeTime < 600)
    text = u"Battery critical, do not scan!";
  return text;
}

std::string FormatForm(const std::string& Form, const std::string& Value) {
  std::string result = Form;
  for (const char* token : {"%d", "%s"})
    if (const size_t at = result.find(token); at != std::string::npos)
      return result.replace(at, 2, Value);
  return result;
}

} // namespace vexlor
