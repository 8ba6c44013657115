#pragma once

#include "platform/Windows.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vexlor {

// Hands the walk's latest file and folder texts from the walker to the UI
// thread. The walker only leaves them here; a small pump thread posts one
// refresh command to the window at most every frame while something changed
// (and once a second for the duration), so the walker never waits for the UI
// thread and the labels still follow the walk.
class TWalkLabels {
public:
  TWalkLabels() = default;
  ~TWalkLabels() { Stop(); }
  TWalkLabels(const TWalkLabels&) = delete;
  TWalkLabels& operator=(const TWalkLabels&) = delete;

  // Starts the pump for a new walk; refreshes go to Window as WM_COMMAND Command.
  void Start(platform::HWND Window, uint16_t Command);
  // Ends the pump: no refresh is posted or taken afterwards. Any thread but the pump's.
  void Stop();

  // Walker side.
  void SetFiles(std::u16string Text);
  void SetFolders(std::u16string Text);

  // UI side, on a refresh: false once the walk has ended; Changed tells
  // whether the texts are new since the last refresh.
  bool Take(std::u16string& Files, std::u16string& Folders, bool& Changed);

private:
  void Pump(platform::HWND Window, uint16_t Command);

  static constexpr std::chrono::milliseconds kFrame{16};
  static constexpr std::chrono::seconds kDurationStep{1};

  std::mutex FLock;
  std::condition_variable FWake;
  std::u16string FFiles;
  std::u16string FFolders;
  bool FChanged = false;
  bool FPending = false;
  bool FRunning = false;
  std::thread FPump;
};

} // namespace vexlor
