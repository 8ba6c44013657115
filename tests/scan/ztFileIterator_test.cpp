#include "scan/ztFileIterator.h"
#include "tests/support/UnixSocket.h"

#include "core/Exception.h"
#include "platform/FileSystem.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vexlor;
using vexlor::testing::Watchdog;

namespace {

// One raised event: kind 'D' (folder), 'F' (file), 'E' (walk error, Name the
// reason) or 'S' (final statistics).
struct TEvent {
  char Kind;
  std::string Path;
  std::string Name;
  int64_t A = 0, B = 0, C = 0; // F: size; S: files, folders, bytes

  bool operator==(const TEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TEvent& e) {
  return out << e.Kind << "|" << e.Path << "|" << e.Name << "|" << e.A << "|" << e.B << "|" << e.C;
}

TEvent Folder(std::string path, std::string name) { return {'D', std::move(path), std::move(name)}; }
TEvent File(std::string path, std::string name, int64_t size) { return {'F', std::move(path), std::move(name), size}; }
TEvent Stats(int64_t files, int64_t folders, int64_t bytes) { return {'S', "", "", files, folders, bytes}; }
TEvent Error(std::string path, std::string reason) { return {'E', std::move(path), std::move(reason)}; }

// The descriptor limit under which the process can open exactly Count more
// descriptors: descriptors are numbered from the lowest free number, and the
// limit bounds the numbers, whatever the process inherited.
rlim_t LimitLeavingFree(int count) {
  std::set<int> open;
  DIR* listing = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(listing))
      open.insert(std::atoi(entry->d_name));
  closedir(listing);
  int number = 0;
  for (;; ++number)
    if (!open.count(number) && count-- == 0)
      return static_cast<rlim_t>(number);
}

// Only the soft limit is lowered, so that the test can raise it again to
// clean up; opening a descriptor is checked against the soft limit.
void LimitDescriptors(rlim_t count) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = count;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    std::exit(3);
}

void LiftDescriptorLimit() {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A temporary device root and a walker whose events land in Events. The
// test-side hooks (OnFile, OnFolder) run on the worker thread.
class FileIteratorTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexlor-walk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FRoot = pattern;
    platform::SetDeviceRoot(FRoot);
  }
  void TearDown() override {
    FWalker.reset();
    std::error_code ignored;
    fs::remove_all(FRoot, ignored);
  }

  void MakeFile(const std::string& relative, size_t size = 0) {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << std::string(size, 'x');
  }
  void MakeFolder(const std::string& relative) { fs::create_directories(Host(relative)); }
  std::string Host(const std::string& relative) const { return FRoot + "/" + relative; }

  template <typename T = TFileIterator>
  T& CreateWalker() {
    auto walker = platform::NewThread<T>(true);
    T& result = *walker;
    FWalker = std::move(walker);
    FWalker->SetOnFileIteration(BindCallable<void(std::string, std::string, int32_t)>(FFileHandler));
    FWalker->SetOnFolderIteration(BindCallable<void(std::string, std::string)>(FFolderHandler));
    FWalker->SetOnFinalStatistics(BindCallable<void(int64_t, int64_t, int64_t)>(FStatsHandler));
    FWalker->SetOnWalkError(BindCallable<void(std::string, std::string)>(FErrorHandler));
    return result;
  }
  void Walk() {
    Watchdog dog;
    FWalker->Resume();
    FWalker->WaitFor();
  }
  std::vector<TEvent> Events() {
    std::lock_guard lock(FLock);
    return FEvents;
  }
  // The events without their order, for folders whose order the host decides.
  std::vector<TEvent> Sorted(std::vector<TEvent> events) {
    std::sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) {
      return std::tie(a.Kind, a.Path, a.Name, a.A) < std::tie(b.Kind, b.Path, b.Name, b.A);
    });
    return events;
  }
  void Record(TEvent event) {
    std::lock_guard lock(FLock);
    FEvents.push_back(std::move(event));
  }

  std::string FRoot;
  std::unique_ptr<TFileIterator> FWalker;
  std::function<void(const std::string&, const std::string&)> OnFile;
  std::function<void(const std::string&, const std::string&)> OnFolder;
  std::atomic<bool> ActiveDuringWalk{false};

private:
  std::mutex FLock;
  std::vector<TEvent> FEvents;
  std::function<void(std::string, std::string, int32_t)> FFileHandler = [this](std::string path, std::string name,
                                                                              int32_t size) {
    ActiveDuringWalk = FWalker->Active();
    Record(File(path, name, size));
    if (OnFile)
      OnFile(path, name);
  };
  std::function<void(std::string, std::string)> FFolderHandler = [this](std::string path, std::string name) {
    Record(Folder(path, name));
    if (OnFolder)
      OnFolder(path, name);
  };
  std::function<void(std::string, std::string)> FErrorHandler = [this](std::string path, std::string reason) {
    Record(Error(path, reason));
  };
  std::function<void(int64_t, int64_t, int64_t)> FStatsHandler = [this](int64_t files, int64_t folders,
                                                                       int64_t bytes) {
    Record(Stats(files, folders, bytes));
  };
};

TEST_F(FileIteratorTest, empty_start_folders_report_zero_totals) {
  MakeFile("a.txt", 3);
  CreateWalker().SetStartFolders({});
  Walk();
  EXPECT_EQ(Events(), (std::vector<TEvent>{Stats(0, 0, 0)}));
  EXPECT_EQ(FWalker->FatalException(), nullptr);
}

TEST_F(FileIteratorTest, default_start_folder_is_the_device_root) {
  MakeFile("a.txt", 3);
  MakeFile("Windows/b.txt", 4);
  MakeFolder("Windows/empty");
  CreateWalker();
  EXPECT_EQ(FWalker->StartFolders(), TStringList{"C:\\"});
  EXPECT_FALSE(FWalker->Active());
  Walk();
  const auto events = Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events.front(), Folder("C:\\", ""));
  EXPECT_EQ(events.back(), Stats(2, 2, 7));
  EXPECT_EQ(Sorted({events.begin() + 1, events.end() - 1}),
            (std::vector<TEvent>{Folder("C:\\", "Windows"), Folder("C:\\Windows\\", "empty"),
                                 File("C:\\", "a.txt", 3), File("C:\\Windows\\", "b.txt", 4)}));
  EXPECT_TRUE(ActiveDuringWalk);
  EXPECT_FALSE(FWalker->Active());
}

// Depth first: a folder's event comes first, then everything inside it as one
// block, before any other entry of its parent.
TEST_F(FileIteratorTest, folder_event_precedes_its_whole_content) {
  for (const char* name : {"a/1", "a/2", "a/x/3", "a/x/y/4", "a/z/5", "b/6", "b/w/7", "8"})
    MakeFile(name, 1);
  CreateWalker().SetStartFolders({"\\"});
  Walk();
  const auto events = Events();
  ASSERT_EQ(events.back(), Stats(8, 6, 8));
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].Kind != 'D' || events[i].Name.empty())
      continue;
    const std::string inside = events[i].Path + events[i].Name + "\\";
    size_t end = i + 1;
    while (end < events.size() && events[end].Path.rfind(inside, 0) == 0)
      ++end;
    for (size_t j = end; j < events.size(); ++j)
      EXPECT_NE(events[j].Path.rfind(inside, 0), 0u) << events[j] << " after the block of " << inside;
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(events[j].Path.rfind(inside, 0), 0u) << events[j] << " before the event of " << inside;
  }
}

TEST_F(FileIteratorTest, start_folder_without_backslash_is_completed) {
  MakeFile("Windows/b.txt", 4);
  CreateWalker().SetStartFolders({"\\Windows"});
  Walk();
  EXPECT_EQ(Events(), (std::vector<TEvent>{Folder("\\Windows\\", ""), File("\\Windows\\", "b.txt", 4), Stats(1, 0, 4)}));
}

TEST_F(FileIteratorTest, nested_start_folders_are_walked_twice) {
  MakeFile("Windows/b.txt", 4);
  MakeFile("a.txt", 3);
  CreateWalker().SetStartFolders({"\\Windows\\", "\\"});
  Walk();
  const auto events = Events();
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(std::vector<TEvent>(events.begin(), events.begin() + 3),
            (std::vector<TEvent>{Folder("\\Windows\\", ""), File("\\Windows\\", "b.txt", 4), Folder("\\", "")}));
  EXPECT_EQ(Sorted({events.begin() + 3, events.end() - 1}),
            (std::vector<TEvent>{Folder("\\", "Windows"), File("\\", "a.txt", 3), File("\\Windows\\", "b.txt", 4)}));
  EXPECT_EQ(events.back(), Stats(3, 1, 11));
}

TEST_F(FileIteratorTest, walk_uses_a_private_copy_of_the_start_folders) {
  MakeFile("A/1", 1);
  MakeFile("B/2", 2);
  CreateWalker().SetStartFolders({"\\A\\", "\\B\\"});
  OnFolder = [&](const std::string&, const std::string&) { FWalker->SetStartFolders({}); };
  Walk();
  EXPECT_EQ(Events().back(), Stats(2, 0, 3));
}

TEST_F(FileIteratorTest, dot_names_and_special_entries_are_skipped) {
  MakeFile("d/plain", 5);
  MakeFile("d/.profile", 7);
  MakeFile("d/.config/inner", 9);
  MakeFile("d/sub/file", 1);
  fs::create_symlink(Host("d/plain"), Host("d/file-link"));
  fs::create_directory_symlink(Host("d/sub"), Host("d/folder-link"));
  fs::create_directory_symlink(Host("d"), Host("d/sub/loop"));
  ASSERT_EQ(mkfifo(Host("d/pipe").c_str(), 0644), 0);
  const int sock = vexlor::testing::BindUnixSocket(Host("d/socket"));
  ASSERT_GE(sock, 0);
  ASSERT_EQ(listen(sock, 1), 0);

  CreateWalker().SetStartFolders({"\\d\\"});
  Walk();
  close(sock);
  const auto events = Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(Sorted({events.begin() + 1, events.end() - 1}),
            (std::vector<TEvent>{Folder("\\d\\", "sub"), File("\\d\\", "plain", 5), File("\\d\\sub\\", "file", 1)}));
  EXPECT_EQ(events.back(), Stats(2, 1, 6));
}

// A walker that also records the sizes its own per-file hook receives.
class TSizeRecordingIterator : public TFileIterator {
public:
  using TFileIterator::TFileIterator;
  std::vector<int64_t> HookSizes;

protected:
  void DoFileIteration(const std::string& Filepath, const std::string& Filename, int64_t Filesize) override {
    HookSizes.push_back(Filesize);
    TFileIterator::DoFileIteration(Filepath, Filename, Filesize);
  }
};

// The event keeps the low 32 bits of a size, read signed; the per-file hook,
// which the scanner's size items use, and the byte total take it whole.
TEST_F(FileIteratorTest, sizes_reach_the_event_as_32_bits_and_the_hook_and_totals_whole) {
  MakeFile("big", 0);
  MakeFile("huge", 0);
  ASSERT_EQ(truncate(Host("big").c_str(), 3000000000LL), 0);
  ASSERT_EQ(truncate(Host("huge").c_str(), 4294967306LL), 0);
  auto& walker = CreateWalker<TSizeRecordingIterator>();
  walker.SetStartFolders({"\\"});
  Walk();
  const auto events = Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(Sorted({events.begin() + 1, events.end() - 1}),
            (std::vector<TEvent>{File("\\", "big", -1294967296), File("\\", "huge", 10)}));
  EXPECT_EQ(events.back(), Stats(2, 0, 7294967306LL));
  std::sort(walker.HookSizes.begin(), walker.HookSizes.end());
  EXPECT_EQ(walker.HookSizes, (std::vector<int64_t>{3000000000LL, 4294967306LL}));
}

TEST_F(FileIteratorTest, tree_deeper_than_a_thousand_levels) {
  constexpr int kDepth = 1200;
  MakeFile("deep/top", 3);
  const int fd = vexlor::testing::OpenDeepFolder(Host("deep"), std::vector<std::string>(kDepth - 1, "d"));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vexlor::testing::WriteFileAt(fd, "bottom", "xx"));
  close(fd);
  CreateWalker().SetStartFolders({"\\"});
  Walk();
  ASSERT_EQ(FWalker->FatalException(), nullptr);
  const auto events = Events();
  EXPECT_EQ(events.back(), Stats(2, kDepth, 5));
  std::string bottomPath = "\\deep\\";
  for (int i = 1; i < kDepth; ++i)
    bottomPath += "d\\";
  EXPECT_NE(std::find(events.begin(), events.end(), File(bottomPath, "bottom", 2)), events.end());
}

// A folder whose host path the host refuses whole (ENAMETOOLONG) must still be
// walked, or a tree could hide files from the scan by depth.
TEST_F(FileIteratorTest, tree_beyond_path_max_is_walked_to_the_bottom) {
  std::vector<std::string> names;
  for (int i = 0; i < 21; ++i)
    names.push_back(std::string(200, static_cast<char>('a' + i)));
  MakeFile(names[0] + "/top", 3);
  const int fd = vexlor::testing::OpenDeepFolder(FRoot, names);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vexlor::testing::WriteFileAt(fd, "bottom", "xx"));
  close(fd);
  std::string bottomPath = "\\";
  for (const std::string& name : names)
    bottomPath += name + "\\";
  ASSERT_GT(platform::HostPath(bottomPath).size(), size_t{PATH_MAX});

  CreateWalker().SetStartFolders({"\\"});
  Walk();
  ASSERT_EQ(FWalker->FatalException(), nullptr);
  const auto events = Events();
  EXPECT_EQ(events.back(), Stats(2, 21, 5));
  EXPECT_NE(std::find(events.begin(), events.end(), File(bottomPath, "bottom", 2)), events.end());
}

// Runs in a child process: the events of a walk of "\" under a descriptor
// limit of Limit against those of the same walk without a limit.
class DescriptorLimitTest : public FileIteratorTest {
protected:
  [[noreturn]] void WalkUnderLimitAndExit(const std::vector<TEvent>& unlimited, int freeDescriptors) {
    LimitDescriptors(LimitLeavingFree(freeDescriptors));
    const size_t before = Events().size();
    CreateWalker().SetStartFolders({"\\"});
    Walk();
    const auto events = Events();
    const std::vector<TEvent> limited(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    LiftDescriptorLimit();
    FWalker.reset();
    fs::remove_all(FRoot);
    if (limited == unlimited)
      std::exit(0);
    std::fprintf(stderr, "%zu events under the limit, %zu without\n", limited.size(), unlimited.size());
    std::exit(1);
  }
};

// A tree far deeper than the descriptors allowed: every level holds the next
// one, a file and a side folder that comes back into play only after the deep
// branch has been walked, so that levels whose searches had to close resume.
TEST_F(DescriptorLimitTest, deep_tree_is_walked_whole_under_any_descriptor_limit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kDepth = 150;
  std::string relative = "deep";
  for (int i = 0; i < kDepth; ++i) {
    MakeFile(relative + "/f" + std::to_string(i), 1);
    MakeFile(relative + "/side/s", 2);
    relative += "/d";
  }
  CreateWalker().SetStartFolders({"\\"});
  Walk();
  const std::vector<TEvent> unlimited = Events();
  ASSERT_EQ(unlimited.back(), Stats(2 * kDepth, 2 * kDepth, 3 * kDepth));
  // Above the number of searches the walker keeps open, and below it.
  for (const int freeDescriptors : {64, 4}) {
    SCOPED_TRACE(freeDescriptors);
    EXPECT_EXIT(WalkUnderLimitAndExit(unlimited, freeDescriptors), ::testing::ExitedWithCode(0), "");
  }
}

// With no descriptor left the start folder cannot be opened: that is an
// error, not an empty folder.
TEST_F(DescriptorLimitTest, no_descriptor_left_is_reported) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeFile("a/b", 1);
  EXPECT_EXIT(
      {
        CreateWalker().SetStartFolders({"\\a\\"});
        LimitDescriptors(LimitLeavingFree(0));
        Walk();
        LiftDescriptorLimit();
        const auto events = Events();
        FWalker.reset();
        fs::remove_all(FRoot);
        std::exit(events == std::vector<TEvent>{Folder("\\a\\", ""), Error("\\a\\", "Too many open files"),
                                                Stats(0, 0, 0)}
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Walked by an ordinary user: a folder it may not open is reported with the
// host's reason, and the walk goes on with the rest of the tree. A folder that
// vanished before it could be opened is not an error. The child is forked, so
// that the tree it walks is this test's, which the test removes.
TEST_F(FileIteratorTest, folder_that_cannot_be_opened_is_reported_and_the_walk_goes_on) {
  GTEST_FLAG_SET(death_test_style, "fast");
  MakeFile("locked/secret", 1);
  MakeFile("listonly/hidden", 3);
  MakeFile("open/plain", 2);
  MakeFolder("gone");
  ASSERT_EQ(chmod(FRoot.c_str(), 0777), 0);
  ASSERT_EQ(chmod(Host("locked").c_str(), 0), 0);
  // Its names can be listed, but without search permission nothing about them can be read.
  ASSERT_EQ(chmod(Host("listonly").c_str(), 0444), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          std::exit(3);
        CreateWalker().SetStartFolders({"\\"});
        OnFolder = [&](const std::string&, const std::string& name) {
          if (name == "gone")
            fs::remove(Host("gone"));
        };
        Walk();
        const auto events = Events();
        std::exit(Sorted(events) == Sorted({Folder("\\", ""), Folder("\\", "locked"), Folder("\\", "open"),
                                            Folder("\\", "gone"), Error("\\locked\\", "Permission denied"),
                                            Folder("\\", "listonly"), Error("\\listonly\\", "Permission denied"),
                                            File("\\open\\", "plain", 2), Stats(1, 4, 2)})
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
  chmod(Host("locked").c_str(), 0755);
  chmod(Host("listonly").c_str(), 0755);
}

TEST_F(FileIteratorTest, terminate_in_the_first_start_folder_skips_the_rest) {
  for (const char* name : {"A/1", "A/2", "A/3", "A/sub/4", "B/5", "B/sub/6"})
    MakeFile(name, 10);
  CreateWalker().SetStartFolders({"\\A\\", "\\B"});
  OnFile = [&](const std::string&, const std::string&) { FWalker->Terminate(); };
  Walk();
  const auto events = Events();
  // Whatever the host's order, the walk stops right after the first file.
  const auto firstFile = std::find_if(events.begin(), events.end(), [](const TEvent& e) { return e.Kind == 'F'; });
  ASSERT_NE(firstFile, events.end());
  const int64_t foldersBefore = std::count_if(events.begin() + 1, firstFile, [](const TEvent& e) { return e.Kind == 'D'; });
  ASSERT_EQ(firstFile + 3, events.end());
  EXPECT_EQ(firstFile[1], Folder("\\B\\", ""));
  EXPECT_EQ(firstFile[2], Stats(1, foldersBefore, 10));
  EXPECT_EQ(FWalker->FatalException(), nullptr);
}

// A's only entry is a folder, so the order of events does not depend on the host.
TEST_F(FileIteratorTest, terminate_from_a_folder_event_stops_before_its_content) {
  MakeFile("A/sub/1", 10);
  MakeFile("A/sub/2", 10);
  MakeFile("B/3", 10);
  const struct {
    const char* name;
    std::string stopAt;
    std::vector<TEvent> events;
  } cases[] = {
      {"start folder", "", {Folder("\\A\\", ""), Folder("\\B\\", ""), Stats(0, 0, 0)}},
      {"sub-folder", "sub", {Folder("\\A\\", ""), Folder("\\A\\", "sub"), Folder("\\B\\", ""), Stats(0, 1, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateWalker().SetStartFolders({"\\A\\", "\\B\\"});
    OnFolder = [&](const std::string& path, const std::string& name) {
      if (path == "\\A\\" && name == c.stopAt)
        FWalker->Terminate();
    };
    const size_t before = Events().size();
    Walk();
    const auto events = Events();
    EXPECT_EQ(std::vector<TEvent>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), c.events);
    EXPECT_EQ(FWalker->FatalException(), nullptr);
  }
}

// A walker whose own hook fails on the first folder it enters.
class TFailingHookIterator : public TFileIterator {
public:
  using TFileIterator::TFileIterator;

protected:
  void DoFolderIteration(const std::string&, const std::string& Folder) override {
    throw EInOutError("hook failed in " + Folder);
  }
};

TEST_F(FileIteratorTest, exception_ends_the_walk_quietly) {
  MakeFile("A/1", 1);
  MakeFile("A/2", 1);
  MakeFile("B/3", 1);
  MakeFile("C/inner/4", 1);
  const struct {
    const char* name;
    bool hook;
    const char* message;
  } cases[] = {{"handler", false, "handler failed"}, {"hook", true, "hook failed in inner"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hook) {
      CreateWalker<TFailingHookIterator>().SetStartFolders({"\\C\\"});
      OnFile = nullptr;
    } else {
      CreateWalker().SetStartFolders({"\\A\\", "\\B\\"});
      OnFile = [](const std::string&, const std::string&) { throw EConvertError("handler failed"); };
    }
    const size_t before = Events().size();
    Walk();
    const auto events = Events();
    // The start folder's event and, for the handler, the one failing file; nothing after.
    ASSERT_EQ(events.size() - before, c.hook ? 1u : 2u);
    EXPECT_EQ(events[before], Folder(c.hook ? "\\C\\" : "\\A\\", ""));
    EXPECT_FALSE(FWalker->Active());
    EXPECT_TRUE(FWalker->Finished());
    ASSERT_NE(FWalker->FatalException(), nullptr);
    try {
      std::rethrow_exception(FWalker->FatalException());
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(FileIteratorTest, destroying_a_running_walker_stops_it) {
  for (int i = 0; i < 300; ++i)
    MakeFile("many/f" + std::to_string(i), 1);
  CreateWalker().SetStartFolders({"\\many\\"});
  std::atomic<bool> started{false};
  OnFile = [&](const std::string&, const std::string&) {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  Watchdog dog;
  FWalker->Resume();
  while (!started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  FWalker.reset();
  const auto events = Events();
  ASSERT_EQ(events.back().Kind, 'S');
  EXPECT_LT(events.back().A, 300);
  EXPECT_EQ(events.back().A, static_cast<int64_t>(events.size()) - 2);
}

// A scanner-like walker that sets itself up in its constructor and is created running.
class TSelfStartingIterator : public TFileIterator {
public:
  TSelfStartingIterator() : TFileIterator(false) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetStartFolders({"\\"});
  }
  ~TSelfStartingIterator() override { TerminateAndWait(); }
  std::atomic<int> Files{0};

protected:
  void DoFileIteration(const std::string&, const std::string&, int64_t) override { ++Files; }
};

TEST_F(FileIteratorTest, walker_created_running_starts_after_construction) {
  MakeFile("Windows/a", 1);
  MakeFile("b", 1);
  Watchdog dog;
  auto walker = platform::NewThread<TSelfStartingIterator>();
  walker->WaitFor();
  EXPECT_EQ(walker->Files, 2);
}

} // namespace
