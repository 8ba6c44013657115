/*
 * The walker's texts sit under FLock with FChanged marking news, and the pump thread wakes every
 * kFrame and posts one WM_COMMAND to the window when something changed or a second has passed.
 * FPending keeps a second refresh out of the queue until the UI thread's Take clears it. Start
 * must run before any refresh is posted, and Stop joins the pump.
 */
#include "app/WalkLabels.h"

namespace vexlor {

void TWalkLabels::Start(platform::HWND Window, uint16_t Command) {
  // Joining any earlier pump first keeps one pump thread at a time and lets FPump be reassigned
  // without destroying a joinable thread.
  Stop();
  std::lock_guard lock(FLock);
  FFiles.clear();
  FFolders.clear();
  FChanged = false;
  FPending = false;
  // FRunning is set under the lock before the thread starts, so the pump's first loop test sees
  // true.
  FRunning = true;
  FPump = std::thread(&TWalkLabels::Pump, this, Window, Command);
}

void TWalkLabels::Stop() {
  {
    std::lock_guard lock(FLock);
    FRunning = false;
  }
  // The notify cuts the pump's wait_for short, so Stop returns without waiting out the rest of a
  // frame.
  FWake.notify_all();
  if (FPump.joinable())
    FPump.join();
}

void TWalkLabels::SetFiles(std::u16string Text) {
  std::lock_guard lock(FLock);
  FFiles = std::move(Text);
  FChanged = true;
}

void TWalkLabels::SetFolders(std::u16string Text) {
  std::lock_guard lock(FLock);
  FFolders = std::move(Text);
  FChanged = true;
}

bool TWalkLabels::Take(std::u16string& Files, std::u16string& Folders, bool& Changed) {
  std::lock_guard lock(FLock);
  // FPending is cleared even after the walk ended, so a refresh that is taken always frees the
  // pump to post the next one.
  FPending = false;
  if (!FRunning)
    return false;
  Changed = FChanged;
  FChanged = false;
  Files = FFiles;
  Folders = FFolders;
  return true;
}

void TWalkLabels::Pump(platform::HWND Window, uint16_t Command) {
  auto lastPost = std::chrono::steady_clock::now();
  std::unique_lock lock(FLock);
  while (FRunning) {
    FWake.wait_for(lock, kFrame, [this] { return !FRunning; });
    const auto now = std::chrono::steady_clock::now();
    // With no change, a post still goes out once kDurationStep has passed since the last one, so
    // the duration label ticks about once a second while the walk sits in one big file.
    if (!FRunning || FPending || (!FChanged && now - lastPost < kDurationStep))
      continue;
    FPending = true;
    lastPost = now;
    // The lock is released around PostMessageW so SetFiles and SetFolders never wait on the post.
    lock.unlock();
    platform::PostMessageW(Window, platform::WM_COMMAND, platform::MAKEWPARAM(Command, 0), 0);
    lock.lock();
  }
}

} // namespace vexlor
