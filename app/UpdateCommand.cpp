/*
 * Runs an interactive update. It fetches the remote update list, asks about each update that
 * IsUpdateOffered accepts, installs those confirmed, and reports in the progress box. The
 * threats-found line is hidden while the progress bar takes its place. Every early exit goes
 * through FinishUpdate, and both FinishUpdate and the normal end restore that line and the labels.
 */
#include "app/VexlorCE.h"

#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "update/ztFileUpdates.h"

#include <cmath>

namespace vexlor {

namespace {

// A missing name gives an empty text, so the question shows an empty field rather than failing.
std::string Value(const TStringList& values, std::string_view name) {
  const int index = IndexOfName(values, name);
  return index < 0 ? std::string() : ValueOf(values[index]);
}

std::u16string UpdateQuestion(const TStringList& values) {
  return Utf8ToUtf16("There is a new update named \"" + Value(values, "Description") + "\" available, dated " +
                     Value(values, "Date") + "; the size is " + Value(values, "Size") + " bytes." + "\r\n\r\n" +
                     "Do you want to download and install it?");
}

} // namespace

void TMyApp::UpdateCommand() {
  SetLabel(FStatusLabel.get(), u"Preparing to update...");
  FThreatsFoundLabel->SetVisible(false);
  FProgressBar->SetVisible(true);
  SetLabel(FDurationLabel.get(), u"...");

  const std::string programFolder = platform::ProgramFolder();
  auto updater = std::make_unique<TFileUpdater>();
  updater->SetLocalInfoFilename(programFolder + kLocalInfoName);
  updater->SetServer(UpdateServer());
  updater->SetRemoteInfoFilename(kRemoteInfoFilename);
  updater->SetOnProgress(Bind<&TMyApp::DownloadProgress>(this));
  // An error already set before any check is reported as a missing network; FinishUpdate then also
  // shows that error's text.
  if (updater->ErrorCode() > 0)
    return FinishUpdate(u"Couldn't find network device!", updater->ErrorCode());
  if (!updater->CheckForUpdates())
    return FinishUpdate(u"Could not find updates.", updater->ErrorCode());
  const int32_t count = static_cast<int32_t>(updater->Updates().size());
  // An empty list ends through FinishUpdate with code 0, leaving "..." in the error line.
  if (count == 0)
    return FinishUpdate(u"You're already up-to-date.", 0);

  SetLabel(FStatusLabel.get(), Utf8ToUtf16(FormatForm("%d updates found...", std::to_string(count))));
  int32_t installed = 0, offered = 0;
  // Progress is set after every update, offered or not: with 8 updates, the third gives 37.5,
  // shown as 38, and the last is pinned to 100. A Cancel leaves the loop before its step is set.
  for (int32_t i = 0; i < count; ++i) {
    const TUpdateSection& update = updater->Updates()[i];
    SetLabel(FFilesLabel.get(), Utf8ToUtf16(Value(update.Values, "Description")));
    SetLabel(FFoldersLabel.get(), Utf8ToUtf16(update.Name + " (" + Value(update.Values, "Size") + ")"));
    if (IsUpdateOffered(update.Values, programFolder)) {
      ++offered;
      // Yes installs, No goes on to the next update, and Cancel ends the loop.
      const int answer = AskYesNo(UpdateQuestion(update.Values), true);
      if (answer == platform::IDYES) {
        try {
          // A false result and an exception both leave their text in the fixed-threats line, and
          // the loop goes on.
          if (updater->InstallUpdate(i))
            ++installed;
          else
            SetLabel(FThreatsFixedLabel.get(), u"Error getting update!");
        } catch (const std::exception& error) {
          SetLabel(FThreatsFixedLabel.get(), Utf8ToUtf16(error.what()));
        }
      } else if (answer == platform::IDCANCEL) {
        // Cancel makes offered the total count, so with five updates in all and one installed the
        // summary reads "1 of 5 updates installed."
        offered = count;
        break;
      }
    }
    // Halves go to the even neighbour, as the default rounding does.
    FProgressBar->SetPosition(i == count - 1 ? 100 : static_cast<uint32_t>(std::lrint((i + 1) * 100.0 / count)));
  }
  updater.reset();

  // The nested FormatForm fills the first %d with installed, then the next one with offered: 2 and
  // 3 give "2 of 3 updates installed." An offered count of 0 means no update passed
  // IsUpdateOffered.
  SetLabel(FStatusLabel.get(),
           offered != 0 ? Utf8ToUtf16(FormatForm(FormatForm("%d of %d updates installed.", std::to_string(installed)),
                                                 std::to_string(offered)))
                        : u"You are already up-to-date!");
  FProgressBar->SetVisible(false);
  FThreatsFoundLabel->SetVisible(true);
  for (TMiniAppLabel* label : {FFilesLabel.get(), FFoldersLabel.get(), FThreatsFoundLabel.get(), FThreatsFixedLabel.get()})
    SetLabel(label, u"...");
  SetLabel(FDurationLabel.get(), u"Update finished.");
}

// Shared by the early exits. A nonzero code shows InternetErrorText's text in the fixed-threats
// line, while zero shows "...".
void TMyApp::FinishUpdate(const std::u16string& Text, uint32_t ErrorCode) {
  SetLabel(FStatusLabel.get(), Text);
  FProgressBar->SetVisible(false);
  FThreatsFoundLabel->SetVisible(true);
  for (TMiniAppLabel* label : {FFilesLabel.get(), FFoldersLabel.get(), FThreatsFoundLabel.get()})
    SetLabel(label, u"...");
  SetLabel(FThreatsFixedLabel.get(), ErrorCode != 0 ? InternetErrorText(ErrorCode) : u"...");
  SetLabel(FDurationLabel.get(), u"Update finished.");
}

} // namespace vexlor
