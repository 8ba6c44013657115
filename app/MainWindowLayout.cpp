/*
 * Builds the main window's controls once, placing them all from the standard icon width: the icon
 * and two header labels, a progress box holding a hidden bar and up to five icon-and-label rows,
 * and a centred status label that reflects the battery at start. Each row is a table entry pairing
 * a bitmap with a pointer to the label member it fills, so one loop creates every row. A window
 * 180 pixels high keeps fixed positions for the box and the status line; any other height stacks
 * them below the header.
 */
#include "app/VexlorCE.h"

#include "core/Unicode.h"
#include "platform/Power.h"

namespace vexlor {

namespace {

struct TRow {
  const char16_t* Bitmap;
  std::unique_ptr<TMiniAppLabel> TMyApp::*Label;
};

} // namespace

// Everything is placed from the standard icon width d, so the same code
// serves the Pocket PC and the Smartphone screen.
void TMyApp::BuildLayout() {
  const int32_t d = DefaultIconWidth();
  // With d = 32, rowHeight is 20 and iconOffset is max(0, 2 - 2) = 0; with d = 48, rowHeight is 28
  // and iconOffset is 6 - 2 = 4.
  const int32_t rowHeight = d / 2 + 4;
  const int32_t iconOffset = std::max(0, (rowHeight - 16) / 2 - 2);
  int32_t nextY = 4;
  // ReadSettingDate gives 0 when nothing is stored, which LastUpdateText shows as an unknown
  // update.
  const std::u16string lastUpdate = Utf8ToUtf16(LastUpdateText(ReadSettingDate(u"LastUpdate")));

  FAppIcon = std::make_unique<TMiniAppResourceIcon>(this, u"MAINICON", 4, nextY, d, d);
  FVersionLabel = std::make_unique<TMiniAppLabel>(this, Utf8ToUtf16(VersionText()), d + 8, nextY, Width() - d - 12, -1);
  nextY += rowHeight;
  FDatabaseLabel = std::make_unique<TMiniAppLabel>(this, lastUpdate, d + 8, nextY, Width() - d - 12, -1);
  FVersionLabel->SetAlign({malLeft, malRight});
  FDatabaseLabel->SetAlign({malLeft, malRight});

  // Six rows high; it passes 100, and so gets the duration row, only when rowHeight is 17 or more,
  // that is when d is 26 or more.
  const int32_t groupHeight = rowHeight * 6;
  int32_t groupTop = 38, statusTop = 158;
  if (Height() != 180) {
    nextY += rowHeight - 2;
    groupTop = nextY;
    statusTop = groupTop + groupHeight + 4;
  }
  FProgressBox = std::make_unique<TMiniAppGroupbox>(this, u"Progress", 4, groupTop, ClientWidth() - 8, groupHeight);
  FProgressBox->SetAlign({malLeft, malRight});
  FProgressBox->SetTransparent(true);
  FProgressBar = std::make_unique<TMiniAppProgressbar>(FProgressBox.get(), 24, 58, FProgressBox->Width() - 28, 16);
  FProgressBar->SetVisible(false);
  FProgressBar->SetAlign({malLeft, malRight});

  static constexpr TRow kRows[] = {
      {u"BMFILE16", &TMyApp::FFilesLabel},         {u"BMFOLDER16", &TMyApp::FFoldersLabel},
      {u"BMSEARCH16", &TMyApp::FThreatsFoundLabel}, {u"BMFIX16", &TMyApp::FThreatsFixedLabel},
      {u"BMTIME16", &TMyApp::FDurationLabel},
  };
  // The duration row only fits when the box is higher than 100 pixels.
  const int rows = groupHeight > 100 ? 5 : 4;
  // i starts at 1, so row i sits rowHeight * i from the box top and the top rowHeight of the box
  // stays free.
  for (int i = 1; i <= rows; ++i) {
    const TRow& row = kRows[i - 1];
    FRowIcons[i - 1] = std::make_unique<TMiniAppResourceImage>(FProgressBox.get(), row.Bitmap, 4,
                                                               iconOffset + rowHeight * i - 3, 16, 16);
    auto& label = this->*row.Label;
    label = std::make_unique<TMiniAppLabel>(FProgressBox.get(), u"...", 24, rowHeight * i - 2,
                                            FProgressBox->Width() - 28, -1);
    label->SetAlign({malLeft, malRight});
  }
  // With four rows FDurationLabel stays null, which UpdateDurationLabel and SetLabel both allow
  // for.
  if (FDurationLabel)
    FDurationLabel->SetTransparent(true);

  // When the status cannot be read, StartStatusText ignores the battery fields and shows the plain
  // start text.
  platform::SYSTEM_POWER_STATUS_EX power;
  const bool known = platform::GetSystemPowerStatusEx(power, false);
  FStatusLabel = std::make_unique<TMiniAppLabel>(this, StartStatusText(known, power.BatteryFlag, power.BatteryLifeTime),
                                                 4, statusTop, Width() - 8, -1);
  FStatusLabel->SetAlign({malLeft, malRight});
  FStatusLabel->SetTextAlign(taCenter);
}

} // namespace vexlor
