/*
 * Tests TThread through two subclasses: TProbe records, from inside its Execute body, how often it
 * ran, whether its constructor had finished, its stack size and whether it stopped, and TThrower
 * throws from Execute. Each test creates a thread with NewThread, drives it through Resume,
 * Terminate, WaitFor or destruction, then reads the atomics the body wrote from the test thread. A
 * Watchdog in each test aborts the program if a wait hangs.
 */
#include "platform/Thread.h"

#include "core/Exception.h"
#include "tests/platform/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vexlor;
using namespace vexlor::platform;
using vexlor::testing::Watchdog;

namespace {

// Records what its body saw; runs until terminated when asked to.
class TProbe : public TThread {
public:
  // createSuspended and stackSize go to the base; untilTerminated makes Execute poll until
  // Terminated, and exits, when given, is incremented as the body's last step so a test can see
  // the body end even after the object is gone.
  TProbe(bool createSuspended, bool untilTerminated, size_t stackSize = 32768, std::atomic<int>* exits = nullptr)
      : TThread(createSuspended, stackSize), FUntilTerminated(untilTerminated), FExits(exits) {
    // Give a thread wrongly started by the base constructor time to run
    // before this constructor has finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // FReady is set only after the delay, so SawReady being true shows the body began after
    // construction had completed.
    FReady = true;
  }
  // TerminateAndWait lets a polling body see Terminated and return before the members it writes
  // are destroyed.
  ~TProbe() override { TerminateAndWait(); }

  std::atomic<int> Runs{0};
  std::atomic<bool> SawReady{false};
  std::atomic<bool> Running{false};
  std::atomic<bool> Stopped{false};
  // Stays 0 if pthread_getattr_np fails.
  std::atomic<size_t> StackSize{0};

protected:
  void Execute() override {
    ++Runs;
    SawReady = FReady.load();
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attributes, &size);
      StackSize = size;
      pthread_attr_destroy(&attributes);
    }
    Running = true;
    // With FUntilTerminated false the body returns at once after setting Running.
    while (FUntilTerminated && !Terminated())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Stopped = true;
    if (FExits)
      ++*FExits;
  }

private:
  const bool FUntilTerminated;
  std::atomic<int>* const FExits;
  std::atomic<bool> FReady{false};
};

class TThrower : public TThread {
public:
  // Created suspended with stack size 0, so the body runs only after the test's Resume.
  TThrower() : TThread(true, 0) {}
  ~TThrower() override { TerminateAndWait(); }

protected:
  // The exception leaves Execute and is expected back, as the same type and message, from
  // FatalException.
  void Execute() override { throw EConvertError("not a number"); }
};

TEST(ThreadTest, not_suspended_thread_starts_after_construction) {
  Watchdog dog;
  auto thread = NewThread<TProbe>(false, false);
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
  EXPECT_TRUE(thread->SawReady);
  EXPECT_EQ(thread->Runs, 1);
  EXPECT_FALSE(thread->Suspended());
  EXPECT_EQ(thread->FatalException(), nullptr);
}

TEST(ThreadTest, suspended_thread_waits_for_resume_once) {
  Watchdog dog;
  auto thread = NewThread<TProbe>(true, false);
  EXPECT_TRUE(thread->Suspended());
  thread->WaitFor(); // never started: returns at once
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(thread->Runs, 0);
  EXPECT_FALSE(thread->Finished());

  // Resume is called twice here and again after the body finished, yet Runs must stay 1.
  thread->Resume();
  thread->Resume();
  EXPECT_FALSE(thread->Suspended());
  thread->WaitFor();
  thread->Resume();
  thread->WaitFor();
  EXPECT_EQ(thread->Runs, 1);
  EXPECT_TRUE(thread->Finished());
}

TEST(ThreadTest, stack_is_at_least_the_host_minimum) {
  Watchdog dog;
  const struct {
    size_t requested;
    size_t atLeast;
  } cases[] = {{32768, 8u << 20}, {0, 8u << 20}, {16u << 20, 16u << 20}};
  for (const auto& c : cases) {
    auto thread = NewThread<TProbe>(false, false, c.requested);
    thread->WaitFor();
    EXPECT_GE(thread->StackSize, c.atLeast) << c.requested;
  }
}

TEST(ThreadTest, terminate_request_ends_a_polling_body) {
  Watchdog dog;
  auto thread = NewThread<TProbe>(false, true);
  // Waiting for Running makes Terminate reach a body that is already polling.
  while (!thread->Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(thread->Finished());
  EXPECT_FALSE(thread->Terminated());
  thread->Terminate();
  EXPECT_TRUE(thread->Terminated());
  thread->WaitFor();
  EXPECT_TRUE(thread->Stopped);
  EXPECT_TRUE(thread->Finished());
}

TEST(ThreadTest, exception_leaving_execute_is_kept) {
  Watchdog dog;
  auto thread = NewThread<TThrower>();
  thread->Resume();
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
  const std::exception_ptr fatal = thread->FatalException();
  ASSERT_NE(fatal, nullptr);
  try {
    std::rethrow_exception(fatal);
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "not a number");
  }
}

TEST(ThreadTest, destroying_a_running_thread_stops_it) {
  Watchdog dog;
  std::atomic<int> exits{0};
  auto thread = NewThread<TProbe>(false, true, 32768, &exits);
  while (!thread->Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(exits, 0);
  // The destructor's TerminateAndWait ends the polling loop before reset returns, so exits is
  // already 1 with no further wait.
  thread.reset();
  EXPECT_EQ(exits, 1);
}

TEST(ThreadTest, destroying_a_never_started_thread_runs_nothing) {
  Watchdog dog;
  std::atomic<int> exits{0};
  auto thread = NewThread<TProbe>(true, true, 32768, &exits);
  thread.reset();
  // The pause gives a wrongly started body time to run, which would raise exits.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(exits, 0);
}

} // namespace
