/*
 * Tests the platform's Win32-style layer in one process: class registration and its errors, window
 * creation and destruction, subclassing, sends across threads, thread idle waits, message boxes,
 * automated input, and GDI text metrics and bitmaps. Most windows use the "TestWindow" class,
 * whose RecordingProc appends each message with its thread id to gSeen under gSeenLock and answers
 * WM_ASK and WM_ASK_BACK. Destroying such a window posts WM_QUIT with code 3, so each test either
 * runs RunLoop until it or removes it with PeekMessageW, keeping it from ending a later loop on
 * the same thread. Watchdog bounds the tests that wait on other threads.
 */
#include "platform/Automation.h"
#include "platform/Gdi.h"
#include "platform/Input.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "platform/Windows.h"
#include "tests/platform/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace vexlor::platform;
using vexlor::testing::Watchdog;

namespace {

// A test window class whose procedure records messages and answers some.
struct TRecord {
  HWND Window;
  UINT Message;
  // Id of the thread that ran the procedure, letting tests check where a sent message was handled.
  uint32_t Thread;
  WPARAM wParam;
  LPARAM lParam;
};
// Shared by all tests and threads; only the button test clears it.
std::vector<TRecord> gSeen;
std::mutex gSeenLock;
constexpr UINT WM_ASK = WM_APP + 1;       // answers wParam * 2
// With 21 sent as WM_ASK the reply is 42, so WM_ASK_BACK answers 43.
constexpr UINT WM_ASK_BACK = WM_APP + 2;  // sends WM_ASK to the window in wParam, answers its result + 1

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(gSeenLock);
    // Recording comes before the switch, so messages left to DefWindowProcW are recorded too.
    gSeen.push_back({window, message, GetCurrentThreadId(), wParam, lParam});
  }
  switch (message) {
  case WM_ASK: return static_cast<LRESULT>(wParam * 2);
  case WM_ASK_BACK: return SendMessageW(static_cast<HWND>(wParam), WM_ASK, 21, 0) + 1;
  // Every destroyed TestWindow posts quit code 3, which RunLoop returns.
  case WM_DESTROY: PostQuitMessage(3); return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

void RegisterTestClass() {
  // The static initializer registers the class once per process even though each test calls this;
  // later calls only recheck the kept result.
  static const bool done = [] {
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = u"TestWindow";
    return RegisterClassW(windowClass) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND MakeWindow(uint32_t style = WS_VISIBLE, HWND parent = 0) {
  RegisterTestClass();
  return CreateWindowExW(0, u"TestWindow", u"w", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         parent, 0, GetModuleHandleW(), nullptr);
}

// Runs the calling thread's message loop until WM_QUIT.
int RunLoop() {
  MSG message;
  while (GetMessageW(message, 0, 0, 0)) {
    TranslateMessage(message);
    DispatchMessageW(message);
  }
  // For WM_QUIT, wParam carries the code given to PostQuitMessage.
  return static_cast<int>(message.wParam);
}

TEST(WindowsTest, classes_windows_and_errors) {
  RegisterTestClass();
  WNDCLASSW again;
  again.lpfnWndProc = RecordingProc;
  // Differs from "TestWindow" only in case, and registering it fails, so class names compare
  // without case; "static" below likewise reports "STATIC".
  again.lpszClassName = u"testwindow";
  EXPECT_EQ(RegisterClassW(again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // 999 names no window, so the parent is rejected.
  EXPECT_EQ(CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 0, 0, 1, 1, 999, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  const HWND top = MakeWindow();
  const HWND child = CreateWindowExW(0, u"static", u"label", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, top, 0, 0, nullptr);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetClassNameW(child), u"STATIC");
  RECT rect, topRect;
  GetWindowRect(top, topRect);
  GetWindowRect(child, rect);
  // Child coordinates are relative to the parent, so its rectangle lies (10, 20) from the parent's
  // and is 30 wide.
  EXPECT_EQ(rect.left - topRect.left, 10);
  EXPECT_EQ(rect.top - topRect.top, 20);
  EXPECT_EQ(rect.right - rect.left, 30);
  EXPECT_TRUE(SetWindowTextW(child, u"changed"));
  EXPECT_EQ(GetWindowTextW(child), u"changed");
  // Unregistering fails while a window of the class still exists.
  EXPECT_FALSE(UnregisterClassW(u"TestWindow", 0));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);

  // WM_CLOSE's default destroys the window, which then gets WM_DESTROY, children too.
  EXPECT_EQ(SendMessageW(top, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(SetWindowTextW(child, u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Destroying top posted quit code 3 through RecordingProc; removing it here keeps it from
  // reaching a later loop.
  MSG quit;
  ASSERT_TRUE(PeekMessageW(quit, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(quit.message, WM_QUIT);
  EXPECT_EQ(quit.wParam, 3u);
}

LRESULT Doubler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Holds the procedure that SetWindowLongW replaced; Doubler forwards every message to it.
WNDPROC gPrevious = nullptr;
LRESULT Doubler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ASK)
    return 2 * CallWindowProcW(gPrevious, window, message, wParam, lParam);
  return CallWindowProcW(gPrevious, window, message, wParam, lParam);
}

TEST(WindowsTest, replaced_procedure_calls_the_previous_one) {
  const HWND window = MakeWindow(0);
  gPrevious = reinterpret_cast<WNDPROC>(SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<intptr_t>(&Doubler)));
  EXPECT_EQ(gPrevious, &RecordingProc);
  // RecordingProc answers 5 * 2 = 10 and Doubler doubles that to 20.
  EXPECT_EQ(SendMessageW(window, WM_ASK, 5, 0), 20);
  DestroyWindow(window);
  MSG quit;
  PeekMessageW(quit, 0, 0, 0, PM_REMOVE);
}

TEST(WindowsTest, send_from_a_worker_runs_on_the_owner_thread_during_its_loop) {
  Watchdog watchdog;
  const HWND window = MakeWindow(0);
  const uint32_t main = GetCurrentThreadId();
  std::atomic<LRESULT> answer{0};
  std::atomic<uint32_t> ranOn{0};
  std::thread worker([&] {
    // Blocks until the main thread, which owns window, handles the send inside RunLoop; 21 gives
    // 42.
    answer = SendMessageW(window, WM_ASK, 21, 0);
    {
      std::lock_guard lock(gSeenLock);
      // The newest record is the WM_ASK handled while this thread waited, so its id shows which
      // thread ran the procedure.
      ranOn = gSeen.back().Thread;
    }
    // Sending to a worker's window from here keeps the main thread's sends flowing.
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  // WM_CLOSE's default destroys the window, which posts quit code 3 and ends the loop.
  EXPECT_EQ(RunLoop(), 3);
  worker.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(ranOn, main);
}

TEST(WindowsTest, input_waits_for_the_loop_of_a_new_window_not_an_earlier_loop_that_ended) {
  Watchdog watchdog;
  std::promise<void> made;
  std::promise<void> go;
  std::atomic<uint32_t> ui{0};
  std::thread thread([&] {
    ui = GetCurrentThreadId();
    // The first window closes itself through the posted WM_CLOSE, so the first RunLoop returns.
    PostMessageW(MakeWindow(), WM_CLOSE, 0, 0);
    RunLoop();
    // The first loop has ended; the thread makes another window and, a little
    // later, runs a loop for it.
    const HWND second = MakeWindow();
    made.set_value();
    go.get_future().wait();
    PostMessageW(second, WM_CLOSE, 0, 0);
    RunLoop();
  });
  made.get_future().wait();
  // The second window's WM_CLOSE is posted only after go is set, so within 200 ms the thread must
  // not count as idle merely because its earlier loop ran.
  EXPECT_FALSE(WaitForThreadIdle(ui, 200)) << "nothing has handled what is to come yet";
  go.set_value();
  thread.join();
}

TEST(WindowsTest, waiting_sender_handles_messages_sent_to_its_own_windows) {
  Watchdog watchdog;
  const HWND mine = MakeWindow(0);
  std::atomic<HWND> theirs{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    theirs = MakeWindow(0);
    MSG message;
    while (!stop) {
      if (PeekMessageW(message, 0, 0, 0, PM_REMOVE))
        DispatchMessageW(message);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(theirs);
  });
  // Spins until the worker has made its window; theirs is atomic so the handle is seen here.
  while (theirs == 0)
    std::this_thread::yield();
  // The worker's procedure sends back to our window while we wait for it.
  EXPECT_EQ(SendMessageW(theirs, WM_ASK_BACK, mine, 0), 43);
  stop = true;
  worker.join();
  DestroyWindow(mine);
  MSG quit;
  PeekMessageW(quit, 0, 0, 0, PM_REMOVE);
}

// A worker that sends to a window until it is told to stop.
class TSender : public TThread {
public:
  // Each loop sends WM_ASK to a window owned by the creating thread, so every send waits for that
  // thread to handle it.
  explicit TSender(HWND window) : TThread(false, 32768), FWindow(window) {}
  ~TSender() override { TerminateAndWait(); }
  std::atomic<int> Sends{0};

protected:
  void Execute() override {
    while (!Terminated()) {
      SendMessageW(FWindow, WM_ASK, 1, 0);
      ++Sends;
    }
  }

private:
  HWND FWindow;
};

TEST(WindowsTest, waiting_for_a_thread_keeps_sent_messages_flowing) {
  Watchdog watchdog;
  const HWND window = MakeWindow(0);
  auto sender = NewThread<TSender>(window);
  // Without the message pump in WaitFor the sender would block in its send for ever.
  MSG message;
  // PeekMessageW lets the main thread handle the sender's pending sends without removing posted
  // messages, so Sends climbs.
  while (sender->Sends < 3)
    PeekMessageW(message, 0, 0, 0, PM_NOREMOVE);
  sender->Terminate();
  sender->WaitFor();
  EXPECT_TRUE(sender->Finished());
  DestroyWindow(window);
  // Removes the quit code 3 posted by the destroyed window.
  PeekMessageW(message, 0, 0, 0, PM_REMOVE);
}

TEST(WindowsTest, modal_box_from_a_worker_is_shown_by_the_ui_thread) {
  Watchdog watchdog;
  const HWND window = MakeWindow(0);
  std::atomic<uint32_t> shownOn{0};
  // The responder stands in for the user and returns IDNO for "Remove?"; the previous responder is
  // kept and restored afterwards.
  auto previous = SetMessageBoxResponder([&](const TMessageBoxRequest& request) {
    shownOn = GetCurrentThreadId();
    EXPECT_EQ(OpenMessageBoxes().size(), 1u);
    return request.Text == u"Remove?" ? IDNO : IDOK;
  });
  std::atomic<int> answer{0};
  std::thread worker([&] {
    // Called on a worker with no owner window, yet the box must be handled on the main thread
    // while it runs RunLoop.
    answer = MessageBoxW(0, u"Remove?", u"Threat", MB_YESNO | MB_ICONEXCLAMATION);
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  RunLoop();
  worker.join();
  SetMessageBoxResponder(previous);
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(shownOn, GetCurrentThreadId());
  EXPECT_TRUE(OpenMessageBoxes().empty());
}

TEST(WindowsTest, a_box_nobody_answers_in_code_waits_for_the_user) {
  Watchdog watchdog;
  // With automation listening, a box waits for its answer from the input path.
  const std::string socket = ::testing::TempDir() + "/vexlor-box-" + std::to_string(getpid());
  // The socket path is unique per process within the test temp directory.
  ASSERT_TRUE(StartAutomation(socket));
  const HWND window = MakeWindow(0);
  std::thread user([&] {
    while (OpenMessageBoxes().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const TMessageBoxInfo box = OpenMessageBoxes().back();
    EXPECT_EQ(box.Caption, u"Question");
    // MB_YESNOCANCEL has no OK button, so IDOK is refused with an error text and IDCANCEL is
    // accepted with an empty one, becoming MessageBoxW's result.
    EXPECT_EQ(InputAnswerBox(IDOK), "the box has no such button");
    EXPECT_EQ(InputAnswerBox(IDCANCEL), "");
  });
  EXPECT_EQ(MessageBoxW(window, u"Go on?", u"Question", MB_YESNOCANCEL | MB_ICONQUESTION), IDCANCEL);
  user.join();
  StopAutomation();
  DestroyWindow(window);
  MSG quit;
  PeekMessageW(quit, 0, 0, 0, PM_REMOVE);
}

TEST(WindowsTest, click_on_a_button_notifies_its_parent_with_its_handle) {
  Watchdog watchdog;
  const HWND top = MakeWindow();
  // Control id 77 is passed as HMENU and comes back as the low word of WM_COMMAND's wParam, with
  // BN_CLICKED as the high word and the button handle in lParam.
  const HWND button = CreateWindowExW(0, kButtonClass, u"Press", WS_CHILD | WS_VISIBLE, 10, 10, 60, 20, top,
                                      static_cast<HMENU>(77), 0, nullptr);
  std::thread user([&] {
    EXPECT_EQ(InputClickWindow(button), "");
    PostMessageW(top, WM_CLOSE, 0, 0);
  });
  {
    std::lock_guard lock(gSeenLock);
    // Clearing first keeps records from earlier tests out of the count below.
    gSeen.clear();
  }
  RunLoop();
  user.join();
  int notifications = 0;
  {
    std::lock_guard lock(gSeenLock);
    for (const TRecord& record : gSeen)
      if (record.Window == top && record.Message == WM_COMMAND) {
        ++notifications;
        EXPECT_EQ(record.wParam, MAKEWPARAM(77, BN_CLICKED));
        EXPECT_EQ(record.lParam, static_cast<LPARAM>(button));
      }
  }
  EXPECT_EQ(notifications, 1);
}

TEST(WindowsTest, text_extent_and_metrics_come_from_the_display) {
  const HDC dc = GetWindowDC(0);
  ASSERT_NE(dc, 0u);
  TEXTMETRICW metrics;
  ASSERT_TRUE(GetTextMetricsW(dc, metrics));
  EXPECT_EQ(metrics.tmHeight, 13);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Scan", size));
  EXPECT_EQ(size.cx, 24);
  ReleaseDC(0, dc);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
}

TEST(WindowsTest, bitblt_copies_between_memory_bitmaps) {
  const HBITMAP source = CreateBitmap(4, 4, std::vector<uint32_t>(16, 0x112233));
  const HBITMAP target = CreateBitmap(4, 4, std::vector<uint32_t>(16, 0));
  const HDC from = CreateCompatibleDC(0), to = CreateCompatibleDC(0);
  // A fresh memory DC has no bitmap selected, so the previous object returned is 0.
  EXPECT_EQ(SelectObject(from, source), 0u);
  SelectObject(to, target);
  // Copies the 2x2 block at source (0, 0) to target (1, 1), so pixels (1, 1) through (2, 2) become
  // 0x112233 while (0, 0) and (3, 3) stay 0.
  ASSERT_TRUE(BitBlt(to, 1, 1, 2, 2, from, 0, 0, SRCCOPY));
  EXPECT_EQ(GetBitmapPixel(target, 0, 0), 0u);
  EXPECT_EQ(GetBitmapPixel(target, 1, 1), 0x112233u);
  EXPECT_EQ(GetBitmapPixel(target, 2, 2), 0x112233u);
  EXPECT_EQ(GetBitmapPixel(target, 3, 3), 0u);
  DeleteDC(from);
  DeleteDC(to);
  DeleteObject(source);
  DeleteObject(target);
}

} // namespace
