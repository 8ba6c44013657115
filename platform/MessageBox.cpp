/*
 * Keeps a shared list of open message boxes and gets an answer for each one. MessageBoxW picks the
 * showing thread through MessageBoxThread and sends ShowModal there, or runs it on the caller when
 * there is no other thread or the send gives 0. ShowModal puts a TOpenBox into gBoxes under gLock.
 * It then asks the installed responder, or waits for AnswerMessageBox to set the box's Answer
 * while a user can answer, or else uses the default responder. It takes the box out again
 * afterwards, also when an exception leaves the wait, and tells the display before and after.
 * OpenMessageBoxes reads the same list.
 */
#include "platform/MessageBox.h"

#include "core/Unicode.h"
#include "platform/Automation.h"
#include "platform/Display.h"
#include "platform/Windows.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>

namespace vexlor::platform {

namespace {

// Held by shared_ptr, so the waiting ShowModal and AnswerMessageBox see one object. Answer 0 means
// not answered yet; every button id is 1 to 7.
struct TOpenBox {
  TMessageBoxInfo Info;
  int Answer = 0;
};

std::mutex gLock;
TMessageBoxResponder gResponder; // empty: the user or the default responder answers
std::vector<std::shared_ptr<TOpenBox>> gBoxes;

// The answer of the default button: the button set is the low four bits of
// Type, the default button's index the next four above MB_DEFBUTTON1.
int DefaultButton(uint32_t type) {
  const std::vector<int> buttons = MessageBoxButtons(type);
  // Example: MB_YESNOCANCEL | MB_DEFBUTTON2 = 0x103 gives set 3 {IDYES, IDNO, IDCANCEL} and index
  // 1, so IDNO. An index past the set's end falls back to the first button.
  const size_t index = (type >> 8) & 0x0F;
  return buttons[index < buttons.size() ? index : 0];
}

int DefaultResponder(const TMessageBoxRequest& request) {
  const std::string line = Utf16ToUtf8(request.Caption) + ": " + Utf16ToUtf8(request.Text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed at once, so the line appears before the answer takes effect.
  std::fflush(stderr);
  return DefaultButton(request.Type);
}

// Whether someone is there to press a button of a box nobody else answers.
bool UserAnswers() { return AutomationActive() || Display().ShowsMessageBoxes(); }

int ShowModal(const TMessageBoxRequest& request) {
  auto box = std::make_shared<TOpenBox>();
  // Shared by all threads. The pre-increment makes the first serial 1, so no box gets 0.
  static std::atomic<uint64_t> serials{0};
  box->Info = TMessageBoxInfo{++serials, request.Owner, request.Text, request.Caption, request.Type};
  TMessageBoxResponder responder;
  {
    std::lock_guard lock(gLock);
    // Copied under the lock, so a SetMessageBoxResponder on another thread does not change the
    // responder used for this box.
    responder = gResponder;
    gBoxes.push_back(box);
  }
  // Lets the display redraw with the new box on top.
  Display().ScreenChanged();
  int answer = 0;
  try {
    // The responder runs outside the lock so that it may show a box itself.
    if (responder) {
      answer = responder(request);
    } else if (UserAnswers()) {
      // The predicate reads Answer under gLock. AnswerMessageBox sets Answer and then wakes the
      // waiters. The wait also ends when nobody is left who can answer.
      WaitModal([&] {
        std::lock_guard lock(gLock);
        return box->Answer != 0 || !UserAnswers();
      });
      std::unique_lock lock(gLock);
      answer = box->Answer;
      lock.unlock();
      // 0 here means the user went away without pressing a button.
      if (answer == 0)
        answer = DefaultResponder(request);
    } else {
      answer = DefaultResponder(request);
    }
  } catch (...) {
    std::lock_guard lock(gLock);
    // Removes the box before rethrowing, so it is not listed as open after the call has left.
    std::erase(gBoxes, box);
    throw;
  }
  {
    std::lock_guard lock(gLock);
    std::erase(gBoxes, box);
  }
  Display().ScreenChanged();
  return answer;
}

} // namespace

std::vector<int> MessageBoxButtons(uint32_t type) {
  static const std::vector<int> buttons[] = {
      {IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL},
  };
  const uint32_t set = type & 0x0F;
  // Example: type 0x24 gives set 4, {IDYES, IDNO}. Sets 6 to 15 fall back to {IDOK}.
  return set < std::size(buttons) ? buttons[set] : buttons[0];
}

const char* MessageBoxIconName(uint32_t type) {
  switch (type & 0xF0) {
  case MB_ICONHAND: return "error";
  case MB_ICONQUESTION: return "question";
  case MB_ICONEXCLAMATION: return "warning";
  case MB_ICONASTERISK: return "info";
  default: return "none";
  }
}

TMessageBoxResponder SetMessageBoxResponder(TMessageBoxResponder responder) {
  std::lock_guard lock(gLock);
  // The previous responder is handed back, so a caller can put it back later.
  TMessageBoxResponder previous = std::move(gResponder);
  gResponder = std::move(responder);
  return previous;
}

uint32_t MessageBoxThread(HWND owner) {
  uint32_t thread = 0;
  if (owner != 0 && IsWindow(owner))
    thread = GetWindowThreadId(owner);
  else if (!CurrentThreadOwnsWindows())
    thread = GetUiThreadId();
  // A result equal to the calling thread becomes 0, so MessageBoxW shows the box itself instead of
  // sending to its own thread.
  return thread == GetCurrentThreadId() ? 0 : thread;
}

int MessageBoxW(HWND owner, const std::u16string& text, const std::u16string& caption, uint32_t type) {
  const TMessageBoxRequest request{owner, text, caption, type};
  const uint32_t thread = MessageBoxThread(owner);
  if (thread != 0) {
    const intptr_t answer = SendToThread(thread, [&] { return static_cast<intptr_t>(ShowModal(request)); });
    // 0 means that thread ended before it could show the box.
    if (answer != 0)
      return static_cast<int>(answer);
  }
  // Reached with no other thread, or when the send gave 0.
  return ShowModal(request);
}

std::vector<TMessageBoxInfo> OpenMessageBoxes() {
  std::lock_guard lock(gLock);
  std::vector<TMessageBoxInfo> boxes;
  for (const auto& box : gBoxes)
    boxes.push_back(box->Info);
  return boxes;
}

bool AnswerMessageBox(int button, uint64_t* serial) {
  {
    std::lock_guard lock(gLock);
    // Searches from the top, the last box pushed. A box already answered but not yet removed by
    // its ShowModal is skipped, so the next one down gets this answer.
    auto open = std::find_if(gBoxes.rbegin(), gBoxes.rend(), [](const auto& box) { return box->Answer == 0; });
    if (open == gBoxes.rend())
      return false;
    const std::vector<int> buttons = MessageBoxButtons((*open)->Info.Type);
    // A button the box lacks is refused, and the box stays open.
    if (std::find(buttons.begin(), buttons.end(), button) == buttons.end())
      return false;
    (*open)->Answer = button;
    if (serial != nullptr)
      *serial = (*open)->Info.Serial;
  }
  // Called after the lock is released, because the waiters' predicate takes gLock.
  WakeMessageWaiters();
  return true;
}

} // namespace vexlor::platform
