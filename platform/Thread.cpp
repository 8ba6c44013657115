#include "platform/Thread.h"

#include "core/Exception.h"
#include "platform/Windows.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vexlor::platform {

namespace {

// Host threads need room for the C library, the sanitizers and deep handlers.
constexpr size_t kMinimumHostStack = 8 * 1024 * 1024;

size_t HostStackSize(size_t requested) {
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  const size_t size = std::max(requested, kMinimumHostStack);
  return (size + page - 1) / page * page;
}

} // namespace

TThread::TThread(bool createSuspended, size_t stackSize)
    : FCreateSuspended(createSuspended), FStackSize(stackSize) {}

TThread::~TThread() {
  TerminateAndWait();
  std::lock_guard lock(FLock);
  if (FStarted && !FJoined) {
    // A thread object freed by its own thread cannot join itself.
    if (pthread_equal(pthread_self(), FHandle))
      pthread_detach(FHandle);
    else
      pthread_join(FHandle, nullptr);
    FJoined = true;
  }
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended)
    Resume();
}

void TThread::Resume() {
  std::lock_guard lock(FLock);
  if (FStarted)
    return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, HostStackSize(FStackSize));
  const int error = pthread_create(&FHandle, &attributes, &TThread::ThreadMain, this);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    throw Exception(std::string("Cannot create thread. ") + std::strerror(error));
  FStarted = true;
}

bool TThread::Suspended() const {
  std::lock_guard lock(FLock);
  return !FStarted;
}

void TThread::WaitFor() {
  std::unique_lock lock(FLock);
  if (!FStarted || pthread_equal(pthread_self(), FHandle))
    return;
  if (!CurrentThreadOwnsWindows()) {
    FEnded.wait(lock, [this] { return FFinished.load(); });
    return;
  }
  // A thread with windows keeps running what other threads send to them, so
  // that a worker blocked in SendMessageW to this thread can finish.
  lock.unlock();
  WaitWithSentMessages([this] { return FFinished.load(); });
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(FLock);
  return FFatalException;
}

void TThread::TerminateAndWait() {
  if (Suspended() || Finished())
    return;
  Terminate();
  WaitFor();
}

void* TThread::ThreadMain(void* self) {
  static_cast<TThread*>(self)->Run();
  return nullptr;
}

void TThread::Run() {
  std::exception_ptr fatal;
  try {
    Execute();
  } catch (...) {
    fatal = std::current_exception();
  }
  {
    std::lock_guard lock(FLock);
    FFatalException = fatal;
    FFinished = true;
    FEnded.notify_all();
  }
  WakeMessageWaiters();
}

} // namespace vexlor::platform
