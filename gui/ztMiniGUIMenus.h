#pragma once

// Menus and the command bar of a TMiniAppWindow, built in code. Items and tool
// buttons take their command ids from MiniGUI().NextCommandID.

#include "gui/ztMiniGUI.h"

namespace vexlor {

class TMiniAppMenuItem {
public:
  uint32_t ID() const { return FID; }
  void SetID(uint32_t Value) { FID = Value; }

private:
  uint32_t FID = 0;
};

class TMiniAppMenuPopup {
public:
  virtual ~TMiniAppMenuPopup() = default;
  uint32_t Handle() const { return FHandle; }
  void SetHandle(uint32_t Value) { FHandle = Value; }

  std::unique_ptr<TMiniAppMenuItem> AddItem(const std::u16string& Caption);
  // Uses up a command id like an item.
  std::unique_ptr<TMiniAppMenuItem> AddSeparator();
  std::unique_ptr<TMiniAppMenuPopup> AddSubMenu(const std::u16string& Caption);

private:
  uint32_t FHandle = 0;
};

class TMiniAppMainMenu : public TMiniAppMenuPopup {
public:
  // Wraps the window's MenuBarHandle; without one the window shows
  // "Could not create main menu!".
  explicit TMiniAppMainMenu(TMiniAppWindow* Window);
};

class TMiniAppToolButton;

class TMiniAppToolbar : public TMiniAppMenuPopup {
public:
  // Makes the command bar (id 302); without it the window shows
  // "Could not create command bar!".
  explicit TMiniAppToolbar(TMiniAppWindow* Window);
  ~TMiniAppToolbar() override;

  TMiniAppWindow* Window() const { return FWindow; }
  bool Visible();
  void SetVisible(bool Value);
  int32_t Height() const;

  // None when the insertion fails (no id is used up then).
  std::unique_ptr<TMiniAppToolButton> AddButton(int32_t StringIndex, int32_t BitmapIndex);
  std::unique_ptr<TMiniAppComboBox> AddComboBox(int32_t Width, int32_t Position);
  bool InsertMainMenu();
  bool InsertMenu(TMiniAppMenuPopup* Popup);
  int32_t AddStandardBitmaps(bool ViewSet);
  bool AddAdornments(bool First, bool Second);
  bool DrawMenuBar(int32_t ButtonIndex);

private:
  bool InsertMenuHandle(uint32_t Menu);

  TMiniAppWindow* FWindow = nullptr;
  bool FVisible = true;
};

class TMiniAppToolButton {
public:
  TMiniAppToolButton(TMiniAppWindow* Window, TMiniAppToolbar* Toolbar, uint32_t ID);
  uint32_t ID() const { return FID; }
  void SetID(uint32_t Value) { FID = Value; }
  TMiniAppWindow* Window() const { return FWindow; }
  TMiniAppToolbar* Toolbar() const { return FToolbar; }
  TOnMiniClick OnClick() const { return FOnClick; }
  void SetOnClick(TOnMiniClick Value);

private:
  uint32_t FID = 0;
  TMiniAppWindow* FWindow = nullptr;
  TMiniAppToolbar* FToolbar = nullptr;
  TOnMiniClick FOnClick;
};

} // namespace vexlor
