#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vexlor::testing {

// Aborts the test program when a scope is not left in time, so that a
// deadlock fails the test instead of hanging it.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30))
      : FThread([this, limit] {
          std::unique_lock lock(FLock);
          if (!FDone.wait_for(lock, limit, [this] { return FLeft; })) {
            std::fprintf(stderr, "watchdog: test did not finish within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(FLock);
      FLeft = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FLeft = false;
  std::thread FThread;
};

} // namespace vexlor::testing
