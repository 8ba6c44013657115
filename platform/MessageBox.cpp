#include "platform/MessageBox.h"

#include "core/Unicode.h"

#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

namespace vexlor::platform {

namespace {

constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;

std::mutex gLock;
TMessageBoxResponder gResponder; // empty: the default responder answers

// The answer of the default button: the button set is the low four bits of
// Type, the default button's index the next four above MB_DEFBUTTON1.
int DefaultButton(uint32_t type) {
  static const std::vector<int> buttons[] = {
      {IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL},
  };
  const uint32_t set = type & 0x0F;
  if (set >= std::size(buttons))
    return IDOK;
  const std::vector<int>& choice = buttons[set];
  const size_t index = (type >> 8) & 0x0F;
  return choice[index < choice.size() ? index : 0];
}

int DefaultResponder(const TMessageBoxRequest& request) {
  const std::string line = Utf16ToUtf8(request.Caption) + ": " + Utf16ToUtf8(request.Text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return DefaultButton(request.Type);
}

} // namespace

TMessageBoxResponder SetMessageBoxResponder(TMessageBoxResponder responder) {
  std::lock_guard lock(gLock);
  TMessageBoxResponder previous = std::move(gResponder);
  gResponder = std::move(responder);
  return previous;
}

int MessageBoxW(HWND owner, const std::u16string& text, const std::u16string& caption, uint32_t type) {
  TMessageBoxResponder responder;
  {
    std::lock_guard lock(gLock);
    responder = gResponder;
  }
  // The responder runs outside the lock so that it may show a box itself.
  const TMessageBoxRequest request{owner, text, caption, type};
  return responder ? responder(request) : DefaultResponder(request);
}

} // namespace vexlor::platform
