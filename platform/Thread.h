#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace vexlor::platform {

// A worker thread object: created suspended or running, resumed once, asked to
// stop through a flag its body polls, and awaited. An exception that leaves
// Execute ends the thread quietly and is kept as its FatalException.
class TThread {
public:
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts a thread created suspended; does nothing otherwise or a second time.
  void Resume();
  // Sets the terminate request that Execute polls.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Suspended() const;
  // True once Execute has returned (or ended by an exception).
  bool Finished() const { return FFinished; }
  // Blocks until a started thread has ended; returns at once for one never started.
  // Called on a thread that owns windows, it runs the messages other threads
  // send to them meanwhile (a worker may be waiting in SendMessageW).
  void WaitFor();
  // The exception that ended Execute, or null.
  std::exception_ptr FatalException() const;

  // Called by NewThread once the most derived constructor has finished: a
  // thread not created suspended starts here, never on a half-built object.
  void AfterConstruction();

protected:
  // StackSize is the device's request; host threads get at least 8 MiB since
  // the host's libraries and sanitizers need far more than a device thread.
  TThread(bool createSuspended, size_t stackSize);
  virtual void Execute() = 0;
  // For destructors of derived classes: ends a running body before their members go.
  void TerminateAndWait();

private:
  static void* ThreadMain(void* self);
  void Run();

  const bool FCreateSuspended;
  const size_t FStackSize;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  mutable std::mutex FLock;
  std::condition_variable FEnded;
  bool FStarted = false;
  bool FJoined = false;
  pthread_t FHandle{};
  std::exception_ptr FFatalException;
};

// Creates a thread object and completes its construction (see AfterConstruction).
template <typename T, typename... Args>
std::unique_ptr<T> NewThread(Args&&... args) {
  auto thread = std::make_unique<T>(std::forward<Args>(args)...);
  thread->AfterConstruction();
  return thread;
}

} // namespace vexlor::platform
