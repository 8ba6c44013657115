#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Modal message boxes. The box is shown by the thread that owns its owner
// window, or by the UI thread when the caller owns no windows; the caller
// waits while that thread keeps handling messages sent to it. The answer
// comes from an installed responder (tests), else from the user through the
// display or automation (answer), else from the default responder.
namespace vexlor::platform {

using HWND = uint32_t;

constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_OKCANCEL = 0x00000001;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
constexpr uint32_t MB_YESNO = 0x00000004;
constexpr uint32_t MB_ICONHAND = 0x00000010;
constexpr uint32_t MB_ICONQUESTION = 0x00000020;
constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
constexpr uint32_t MB_ICONASTERISK = 0x00000040;
constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
constexpr uint32_t MB_SETFOREGROUND = 0x00010000;
constexpr uint32_t MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct TMessageBoxRequest {
  HWND Owner = 0;
  std::u16string Text;
  std::u16string Caption;
  uint32_t Type = MB_OK;
};

using TMessageBoxResponder = std::function<int(const TMessageBoxRequest&)>;

// Installs a responder and returns the previous one; an empty responder stands
// for the default, which writes "caption: text" to standard error and answers
// with the box's default button.
TMessageBoxResponder SetMessageBoxResponder(TMessageBoxResponder responder);
int MessageBoxW(HWND owner, const std::u16string& text, const std::u16string& caption, uint32_t type);

// A box that is open now.
struct TMessageBoxInfo {
  // Tells one box from the next, even of the same text.
  uint64_t Serial = 0;
  HWND Owner = 0;
  std::u16string Text;
  std::u16string Caption;
  uint32_t Type = MB_OK;
};

// The open boxes, the one on top last.
std::vector<TMessageBoxInfo> OpenMessageBoxes();
// Answers the top box with a button it has (IDOK, IDYES, ...) and gives its
// serial; false otherwise.
bool AnswerMessageBox(int button, uint64_t* serial = nullptr);
// The buttons of a box type in screen order, and the name of its icon
// ("error", "warning", "info", "question" or "none").
std::vector<int> MessageBoxButtons(uint32_t type);
const char* MessageBoxIconName(uint32_t type);
// The thread that shows boxes of an owner: the owner's thread, or for no owner
// the UI thread when the calling thread owns no windows; 0 for the caller itself.
uint32_t MessageBoxThread(HWND owner);

} // namespace vexlor::platform
