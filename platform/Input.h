#pragma once

#include "platform/Windows.h"

#include <string>
#include <string_view>

// The one path user input takes, for every display and for automation. Each
// operation produces the messages the device would (mouse messages to the
// control under the point, WM_CHAR to the focused window, WM_COMMAND from
// menus and soft keys, a button of the top message box), then waits a little
// until the receiving thread has handled them (it is waiting for messages or
// showing a modal box). Each returns "" on success or what went wrong.
namespace vexlor::platform {

// A point on the screen.
std::string InputClickAt(POINT point);
// The centre of a visible window.
std::string InputClickWindow(HWND window);
// The visible window whose text is Text (the most recently created one on
// top), 0 for none.
HWND FindWindowByText(std::u16string_view text);
// 0 the left soft key, 1 the right one, of the foreground window.
std::string InputSoftKey(int key);
// The item of the open soft-key menu, else of the right soft key's menu, else
// of the command bar's menus.
std::string InputChooseMenuItem(std::u16string_view text);
// The item at Index of a combo box's drop-down list, pressed: the box selects
// it and, when that changes its selection, tells its parent CBN_SELCHANGE.
std::string InputChooseComboItem(HWND combo, int index);
std::string InputType(std::u16string_view text);
std::string InputAnswerBox(int button);
// The title-bar OK or Done button of the foreground window (command IDOK).
std::string InputOk();
// The tool button at Index of the foreground window's command bar.
std::string InputToolButton(int index);
// The user closes the program: WM_CLOSE to the foreground window (else the
// oldest top-level one), handled once any open box has been answered.
std::string InputClose();

} // namespace vexlor::platform
