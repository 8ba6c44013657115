/*
 * Drives one scan from the Scan command to its end. ScanCommand checks the battery, refuses while
 * a walk is still running, loads the advanced-check library and the detection database, binds the
 * walker's callbacks to this window, and only then starts the walker thread. The file and folder
 * callbacks only record names in FWalkLabels, which a periodic command drains into the labels
 * through ShowWalkLabels. ScanFinished or WalkFailed stops that refresh and reports the outcome,
 * and only ScanFinished also releases the library.
 */
#include "app/ResourceStrings.h"
#include "app/VexlorCE.h"

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "platform/Windows.h"

namespace vexlor {

namespace {

// Seconds become whole minutes by truncation: 599 seconds reads as 9 minutes.
std::u16string LowBatteryQuestion(uint32_t Seconds) {
  return u"Your battery is running low, you've only got " + Utf8ToUtf16(std::to_string(Seconds / 60)) +
         u" minutes left. We would recommend that you scan " + u"at a later time." + u"\r\n" +
         u"Do you really want to scan your device now?";
}

} // namespace

void TMyApp::ScanCommand() {
  platform::SYSTEM_POWER_STATUS_EX power;
  if (platform::GetSystemPowerStatusEx(power, false)) {
    // A critical battery refuses outright; when the status cannot be read, the scan goes ahead
    // without any question.
    if (power.BatteryFlag == platform::BATTERY_FLAG_CRITICAL) {
      ShowError(u"Your battery has a critical status, please charge your device before trying to scan!");
      return;
    }
    // Under ten minutes or a low flag only asks; any answer but Yes cancels the scan.
    if (power.BatteryLifeTime < 600 || power.BatteryFlag == platform::BATTERY_FLAG_LOW)
      if (AskYesNo(LowBatteryQuestion(power.BatteryLifeTime)) != platform::IDYES)
        return;
  }
  // A walk counts as running from its start until its thread has ended, so
  // that neither a thread not yet under way nor one still reporting its end
  // is replaced.
  if (FScanner && (FScanner->Active() || (!FScanner->Suspended() && !FScanner->Finished())))
    return;

  const std::string programFolder = platform::ProgramFolder();
  // The library is loaded afresh for each scan; a failed load shows its own box and leaves none
  // loaded, and the scan still goes on.
  LoadAdvCheckLibrary(Utf8ToUtf16(programFolder + kAdvCheckFile));
  const std::string databasePath = programFolder + kDatabaseFile;
  // A missing database is reported but does not end the command; LoadDatabase below is still given
  // the path.
  if (!platform::FileExists(databasePath)) {
    SetLabel(FStatusLabel.get(), u"Please reinstall!");
    ShowError(u"The database was not installed; you'll better reinstall Vexlor!");
  }
  // The decline notice is shown at most once per scan, and walk errors are counted afresh for each
  // scan.
  FDeclineNoticeShown = false;
  FWalkErrors = 0;
  // Any earlier walker that gets here has already ended, by the check above. An exception from
  // Terminate is swallowed, so the old object is still released.
  if (FScanner) {
    try {
      FScanner->Terminate();
      FScanner.reset();
    } catch (...) {
    }
    FScanner.reset();
  }

  SetLabel(FStatusLabel.get(), u"Preparing scan...");
  UpdateThreatLabels(true);
  // The walker is only started by Resume below, so every handler is bound before it runs.
  FScanner = platform::NewThread<TAppScanner>(true);
  FScanner->SetOnFileIteration(Bind<&TMyApp::FileVisited>(this));
  FScanner->SetOnFolderIteration(Bind<&TMyApp::FolderEntered>(this));
  FScanner->SetOnFinalStatistics(Bind<&TMyApp::ScanFinished>(this));
  FScanner->SetOnFileFound(Bind<&TMyApp::ThreatFound>(this));
  FScanner->SetOnWalkError(Bind<&TMyApp::WalkError>(this));
  FScanner->SetOnWalkFailed(Bind<&TMyApp::WalkFailed>(this));

  SetLabel(FStatusLabel.get(), u"Loading database...");
  FScanner->LoadDatabase(databasePath);
  TDetectionDatabase& database = FScanner->Database();
  database.SetMessageBoxHandle(Handle());
  // The database's own date becomes LastUpdate, which the header label shows at the next start.
  WriteSettingDate(u"LastUpdate", database.DatabaseDate());
  SetLabel(FDatabaseLabel.get(), Utf8ToUtf16("Database: " + FormatDate(database.DatabaseDate()) + " (" +
                                             std::to_string(database.ProductCount()) + ":" +
                                             std::to_string(database.RuleCount()) + ")"));
  FScanner->SetStartFolders({"\\Windows\\", "\\"});

  // FWalkLabels is given the window and the command that the constructor binds to ShowWalkLabels.
  FWalkLabels.Start(Handle(), kShowWalkLabelsCommand);
  SetLabel(FStatusLabel.get(), u"Scanning...");
  FScanner->Resume();
  // Taken after Resume, so the shown duration leaves out the database loading.
  FScanStartTime = Now();
}

// It only records the name; the label itself is written later by ShowWalkLabels.
void TMyApp::FileVisited(std::string, std::string Filename, int32_t) {
  if (!Closing())
    FWalkLabels.SetFiles(Utf8ToUtf16(Filename));
}

void TMyApp::FolderEntered(std::string, std::string Folder) {
  if (Closing())
    return;
  // Entering a folder resets the file line to "..." until that folder's first file is recorded.
  FWalkLabels.SetFiles(u"...");
  FWalkLabels.SetFolders(Utf8ToUtf16(Folder));
}

void TMyApp::ShowWalkLabels() {
  std::u16string files, folders;
  bool changed = false;
  // A false from Take skips the refresh entirely, duration included. changed gates only the two
  // name lines, and an empty folder text leaves the previous folder on screen.
  if (!FWalkLabels.Take(files, folders, changed))
    return;
  if (changed) {
    SetLabel(FFilesLabel.get(), files);
    if (!folders.empty())
      SetLabel(FFoldersLabel.get(), folders);
  }
  UpdateDurationLabel(true);
}

void TMyApp::UpdateDurationLabel(bool Active) {
  if (!FDurationLabel)
    return;
  // Windows 240 or more pixels wide get the long form; at 239 the text reads "mins and secs".
  const bool wide = Width() >= 240;
  const char* form = Active ? (wide ? "vexlorce.sdurationactivelong" : "vexlorce.sdurationactiveshort")
                            : (wide ? "vexlorce.sdurationfinishedlong" : "vexlorce.sdurationfinishedshort");
  const std::string elapsed = FormatDuration(Now() - FScanStartTime);
  SetLabel(FDurationLabel.get(), Utf8ToUtf16(FormatForm(LoadResString(form), elapsed)));
}

void TMyApp::UpdateThreatLabels(bool Active) {
  const int32_t found = FScanner ? FScanner->ThreatsFound() : 0;
  // During a scan with no finds, both lines show their start texts. Once finished, a zero is
  // printed as counted, as in "0 threats found."
  if (Active && found <= 0) {
    SetLabel(FThreatsFoundLabel.get(), Utf8ToUtf16(LoadResString("vexlorce.sthreatsfoundstart")));
    SetLabel(FThreatsFixedLabel.get(), Utf8ToUtf16(LoadResString("vexlorce.sthreatsfixedstart")));
    return;
  }
  const bool wide = Width() >= 240;
  const char* foundForm = !Active ? "vexlorce.sthreatsfoundfinished"
                          : wide  ? "vexlorce.sthreatsfoundcountlong"
                                  : "vexlorce.sthreatsfoundcountshort";
  const char* fixedForm = !Active ? "vexlorce.sthreatsfixedfinished"
                          : wide  ? "vexlorce.sthreatsfixedcountlong"
                                  : "vexlorce.sthreatsfixedcountshort";
  const int32_t fixed = FScanner ? FScanner->ThreatsFixed() : 0;
  SetLabel(FThreatsFoundLabel.get(), Utf8ToUtf16(FormatForm(LoadResString(foundForm), std::to_string(found))));
  SetLabel(FThreatsFixedLabel.get(), Utf8ToUtf16(FormatForm(LoadResString(fixedForm), std::to_string(fixed))));
}

void TMyApp::ScanFinished(int64_t FilesCount, int64_t FolderCount, int64_t) {
  if (Closing())
    return;
  FWalkLabels.Stop();
  SetLabel(FStatusLabel.get(), u"Finished, see results above.");
  SetLabel(FFilesLabel.get(), Utf8ToUtf16(std::to_string(FilesCount) + " files scanned."));
  SetLabel(FFoldersLabel.get(), Utf8ToUtf16(std::to_string(FolderCount) + " folders scanned."));
  UpdateThreatLabels(false);
  SetLabel(FDurationLabel.get(), Utf8ToUtf16(FormatDuration(Now() - FScanStartTime) + " minutes and seconds."));
  // Declining a removal leaves found above fixed: for example, 3 found and 2 fixed raises this
  // warning.
  if (FScanner->ThreatsFound() > FScanner->ThreatsFixed())
    WalkMessageBox(u"Not all threats that Vexlor found were removed. Please scan again or clean your system manually!",
                   platform::MB_ICONEXCLAMATION);
  // A scan that could not look everywhere never passes for a clean one.
  if (FWalkErrors > 0)
    WalkMessageBox(u"Vexlor could not check " + Utf8ToUtf16(std::to_string(FWalkErrors)) +
                       u" files or folders (no access or read error).",
                   platform::MB_ICONEXCLAMATION);
  WriteSettingDate(u"LastScan", Now());
  // Normal end of a walk; a walk that stops early is covered by the destructor's release instead.
  UnloadAdvCheckLibrary();
}

// Only counted here, for the summary that ScanFinished shows.
void TMyApp::WalkError(std::string, std::string) { ++FWalkErrors; }

// A walk ended by an error (a rule it could not evaluate, a failing handler)
// raises no final statistics; the user is told here instead of being left
// with "Scanning..." for good.
void TMyApp::WalkFailed(std::string Message) {
  // Once the window is closing, nothing more is written or shown.
  if (Closing())
    return;
  FWalkLabels.Stop();
  SetLabel(FStatusLabel.get(), u"Scan stopped by an error.");
  WalkMessageBox(Utf8ToUtf16(Message), platform::MB_ICONHAND);
}

} // namespace vexlor
