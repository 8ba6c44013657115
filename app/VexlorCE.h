#pragma once

// VexlorCE: the program's main window and application controller. TMyApp
// builds the "Vexlor Mobile" screen, runs the message loop from its
// constructor and carries the scan session, the threat questions, the update
// command and the Today-screen item registration.

#include "core/DateTime.h"
#include "app/WalkLabels.h"
#include "gui/ztMiniGUI.h"
#include "scan/ztFileIteratorScan.h"
#include "settings/TRegistry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vexlor {

// What a removal question names.
enum TRemovalType { rtFile, rtRegKey, rtRegValue };

inline constexpr const char* kWindowClass = "vexlor_mobile_ce";
inline constexpr const char16_t kWindowTitle[] = u"Vexlor Mobile";
inline constexpr const char* kDatabaseFile = "ZezediRA.vlb";
inline constexpr const char* kAdvCheckFile = "VexlorAdv.dll";
// A command of the program's own, posted to show the walk's latest labels.
inline constexpr uint16_t kShowWalkLabelsCommand = 0x7F01;
inline constexpr const char* kTodayPluginFile = "vexlortoday.dll";
inline constexpr const char* kTodayItemsKey = "\\SOFTWARE\\Microsoft\\Today\\Items\\";
inline constexpr const char* kTodayItemName = "VexlorToday";

// The scanner of one scan. A walk that ends by an error reports the error
// through OnWalkFailed on the worker thread before the thread ends with it.
class TAppScanner : public TFileIteratorScan {
public:
  using TOnWalkFailed = Delegate<void(std::string Message)>;
  explicit TAppScanner(bool CreateSuspended) : TFileIteratorScan(CreateSuspended) {}
  ~TAppScanner() override { TerminateAndWait(); }
  void SetOnWalkFailed(TOnWalkFailed value) { FOnWalkFailed = value; }

protected:
  void Execute() override;

private:
  TOnWalkFailed FOnWalkFailed;
};

class TMyApp : public TMiniAppWindow {
public:
  // Builds the window and runs its message loop; returns when the program ends.
  TMyApp();
  // Ends a walk still running (its handlers then do nothing) and waits for it.
  ~TMyApp() override;

  TMiniAppLabel* FilesLabel() const { return FFilesLabel.get(); }
  TMiniAppLabel* FoldersLabel() const { return FFoldersLabel.get(); }
  TMiniAppLabel* ThreatsFoundLabel() const { return FThreatsFoundLabel.get(); }
  TMiniAppLabel* ThreatsFixedLabel() const { return FThreatsFixedLabel.get(); }
  // Null on small screens.
  TMiniAppLabel* DurationLabel() const { return FDurationLabel.get(); }
  TMiniAppLabel* VersionLabel() const { return FVersionLabel.get(); }
  TMiniAppLabel* DatabaseLabel() const { return FDatabaseLabel.get(); }
  TMiniAppLabel* StatusLabel() const { return FStatusLabel.get(); }
  TMiniAppGroupbox* ProgressBox() const { return FProgressBox.get(); }
  TMiniAppProgressbar* ProgressBar() const { return FProgressBar.get(); }
  TAppScanner* Scanner() const { return FScanner.get(); }
  bool DeclineNoticeShown() const { return FDeclineNoticeShown; }
  TDateTime ScanStartTime() const { return FScanStartTime; }

  // Controller (VexlorCE.cpp).
  static TDateTime ReadSettingDate(const std::u16string& Name);
  static void WriteSettingDate(const std::u16string& Name, TDateTime Value);
  static std::string VersionText();
  std::string LastUpdateText(TDateTime Date);
  void AboutCommand();
  void DownloadProgress(int64_t CurrentBytes, int64_t TotalBytes, uint8_t Percentage);

  // Scan session (ScanSession.cpp); the handlers run on the scanner's thread.
  void ScanCommand();
  void FileVisited(std::string Filepath, std::string Filename, int32_t Filesize);
  void FolderEntered(std::string Filepath, std::string Folder);
  void ScanFinished(int64_t FilesCount, int64_t FolderCount, int64_t FilesSize);
  void UpdateDurationLabel(bool Active);
  void UpdateThreatLabels(bool Active);
  // A folder or file the walk could not look into; the walk goes on.
  void WalkError(std::string Path, std::string Reason);
  void WalkFailed(std::string Message);
  // Shows the walk's latest file and folder (from any thread).
  void ShowWalkLabels();

  // Threat confirmation and removal (ThreatRemoval.cpp).
  void ThreatFound(std::string Filename, std::string Product, std::string Category);
  bool ConfirmThreat(const std::string& Description, const std::string& Product, const std::string& Category,
                     TRemovalType Kind);
  void RemoveThreatFile(const std::u16string& Filename);

  // Update session (UpdateCommand.cpp).
  void UpdateCommand();
  void FinishUpdate(const std::u16string& Text, uint32_t ErrorCode);

  // Today-screen item (TodayItem.cpp); no command calls them.
  void RegisterTodayItem();
  void UnregisterTodayItem();

private:
  // Main window layout (MainWindowLayout.cpp).
  void BuildLayout();

  // The window's thread (VexlorCE.cpp). Runs Work there and waits; nothing
  // runs once the window is gone.
  void OnWindowThread(const std::function<void()>& Work);
  void SetLabel(TMiniAppLabel* Label, const std::u16string& Text);
  // A box of the walk's handlers; 0, and no box, once the program is ending.
  int32_t WalkMessageBox(const std::u16string& Text, uint32_t Flags);
  bool CloseRequested();
  bool Closing() const { return FClosing; }

  std::unique_ptr<TMiniAppLabel> FFilesLabel;
  std::unique_ptr<TMiniAppLabel> FFoldersLabel;
  std::unique_ptr<TMiniAppLabel> FThreatsFoundLabel;
  std::unique_ptr<TMiniAppLabel> FThreatsFixedLabel;
  std::unique_ptr<TMiniAppLabel> FDurationLabel;
  std::unique_ptr<TMiniAppLabel> FVersionLabel;
  std::unique_ptr<TMiniAppLabel> FDatabaseLabel;
  std::unique_ptr<TMiniAppLabel> FStatusLabel;
  std::unique_ptr<TMiniAppGroupbox> FProgressBox;
  std::unique_ptr<TMiniAppProgressbar> FProgressBar;
  std::unique_ptr<TAppScanner> FScanner;
  bool FDeclineNoticeShown = false;
  // Folders and files of the current or last scan that could not be checked.
  std::atomic<int64_t> FWalkErrors{0};
  // Written on the main thread, read by the walk's handlers.
  std::atomic<TDateTime> FScanStartTime{0};
  // The icons are children of the window; only their objects are kept here.
  std::unique_ptr<TMiniAppResourceIcon> FAppIcon;
  std::unique_ptr<TMiniAppResourceImage> FRowIcons[5];
  // Set when the program ends, or when the user asked it to end while a box of
  // the walk was open: the scan handlers then return at once.
  std::atomic<bool> FClosing{false};
  // The walk's file and folder texts on their way to the labels.
  TWalkLabels FWalkLabels;
};

// The start-up status text for a power status (call succeeded or not).
std::u16string StartStatusText(bool StatusKnown, uint8_t BatteryFlag, uint32_t BatteryLifeTime);
// Replaces the first "%d" or "%s" of a form.
std::string FormatForm(const std::string& Form, const std::string& Value);

} // namespace vexlor
