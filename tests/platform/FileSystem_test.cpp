/*
 * Tests the layer that maps device paths onto a host folder and runs file operations there. Each
 * fixture makes a fresh temporary host folder the device root and writes or inspects host files
 * directly, bypassing the layer, so that results can be checked on their own. Faults such as full
 * disks, interrupted reads or failed renames are injected by swapping the TFileSystemCalls table
 * inside a CallsGuard scope. LongPathTest builds folder chains whose host paths exceed PATH_MAX,
 * using descriptor-relative calls, and checks that search, queries, TFile, ReadWholeFile and
 * WriteFileAtomically all still work there and that the whole tree is removed afterwards.
 */
#include "platform/FileSystem.h"
#include "tests/support/TempDevice.h"
#include "tests/support/UnixSocket.h"

#include "core/Exception.h"
#include "platform/SystemText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vexlor;
using namespace vexlor::platform;
using vexlor::testing::OpenDeepFolder;
using vexlor::testing::WriteFileAt;

namespace {

// A fresh host folder under /tmp that serves as the device root.
class DeviceRootTest : public ::testing::Test {
protected:
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array. Each test gets
  // its own root, so no test sees another's leftovers.
  void SetUp() override {
    char pattern[] = "/tmp/vexlor-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FRoot = pattern;
    SetDeviceRoot(FRoot);
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner rights are given back to the root in case a test took them away. The error_code
    // overloads keep TearDown from throwing when clean-up fails.
    fs::permissions(FRoot, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(FRoot, ignored);
  }
  // Builds host paths straight from the root, without going through the device mapping, so tests
  // can check the layer's results against the real host layout.
  std::string Host(const std::string& relative) const { return FRoot + "/" + relative; }
  void WriteHostFile(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  std::string ReadHostFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lists one host folder's entries by name. Tests use it to prove that no temporary file was left
  // beside a target.
  std::set<std::string> HostNames(const std::string& relative) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(relative)))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::string FRoot;
};

// Puts the host's calls back however a test ends.
class CallsGuard {
public:
  // Keeps the table that SetFileSystemCalls hands back and restores it in the destructor. Even an
  // ASSERT that returns early therefore leaves the default calls in place for later tests.
  explicit CallsGuard(const TFileSystemCalls& calls) : FPrevious(SetFileSystemCalls(calls)) {}
  ~CallsGuard() { SetFileSystemCalls(FPrevious); }

private:
  TFileSystemCalls FPrevious;
};

using PathMappingTest = DeviceRootTest;

// The cases show several rules. Drive letters and letter case are ignored, doubled separators
// collapse, and trailing separators are kept. A mount matches only whole path parts, so
// "VexlorOld" stays under the root. The more specific "Plugins" mount wins over its parent mount.
TEST_F(PathMappingTest, device_paths_map_under_root_and_mounts) {
  MountFolder("\\Program Files\\Vexlor\\", "/opt/vexlor/");
  MountFolder("\\Program Files\\Vexlor\\Plugins", "/srv/plugins");
  const struct {
    const char* device;
    std::string host;
  } cases[] = {
      {"\\Windows\\a.txt", FRoot + "/Windows/a.txt"},
      {"\\Windows\\", FRoot + "/Windows/"},
      {"\\", FRoot + "/"},
      {"C:\\", FRoot + "/"},
      {"c:\\Windows\\a.txt", FRoot + "/Windows/a.txt"},
      {"\\\\Windows\\\\a.txt", FRoot + "/Windows/a.txt"},
      {"\\Program Files\\Vexlor\\ZezediRA.vlb", "/opt/vexlor/ZezediRA.vlb"},
      {"\\PROGRAM FILES\\vexlor\\ZezediRA.vlb", "/opt/vexlor/ZezediRA.vlb"},
      {"\\Program Files\\Vexlor", "/opt/vexlor"},
      {"\\Program Files\\Vexlor\\Plugins\\x.dll", "/srv/plugins/x.dll"},
      {"\\Program Files\\VexlorOld\\a", FRoot + "/Program Files/VexlorOld/a"},
      {"\\Program Files\\a", FRoot + "/Program Files/a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostPath(c.device), c.host) << c.device;
}

// The host prefix must also end at a whole path part ("/opt/vexlorium" and FRoot+"x" give ""). A
// mount inside the root wins over the plain root mapping, as "\Inner\b" shows.
TEST_F(PathMappingTest, host_paths_map_back_to_device_paths) {
  MountFolder("\\Program Files\\Vexlor\\", "/opt/vexlor");
  MountFolder("\\Inner\\", FRoot + "/elsewhere");
  EXPECT_EQ(DevicePath(FRoot + "/Windows/a.txt"), "\\Windows\\a.txt");
  EXPECT_EQ(DevicePath(FRoot + "/Windows/"), "\\Windows\\");
  EXPECT_EQ(DevicePath(FRoot), "\\");
  EXPECT_EQ(DevicePath("/opt/vexlor/db.vlb"), "\\Program Files\\Vexlor\\db.vlb");
  EXPECT_EQ(DevicePath(FRoot + "/elsewhere/b"), "\\Inner\\b");
  EXPECT_EQ(DevicePath("/opt/vexlorium/db.vlb"), "");
  EXPECT_EQ(DevicePath(FRoot + "x/a"), "");
}

TEST_F(PathMappingTest, setting_the_root_clears_mounts) {
  MountFolder("\\Program Files\\Vexlor\\", "/opt/vexlor");
  // The trailing slash is dropped from the stored root, and every earlier mount is forgotten.
  SetDeviceRoot(FRoot + "/");
  EXPECT_EQ(DeviceRoot(), FRoot);
  EXPECT_EQ(HostPath("\\Program Files\\Vexlor\\a"), FRoot + "/Program Files/Vexlor/a");
}

// SetProgramFolder accepts a folder without a trailing separator. The module name is always that
// folder plus VexlorCE.exe.
TEST_F(PathMappingTest, program_folder_and_module_name) {
  EXPECT_EQ(ProgramFolder(), "\\Program Files\\Vexlor\\");
  EXPECT_EQ(GetModuleFileName(), "\\Program Files\\Vexlor\\VexlorCE.exe");
  SetProgramFolder("\\Apps\\Scanner");
  EXPECT_EQ(GetModuleFileName(), "\\Apps\\Scanner\\VexlorCE.exe");
  SetProgramFolder("\\Program Files\\Vexlor\\");
  EXPECT_EQ(ProgramFolder(), "\\Program Files\\Vexlor\\");
}

using DirectorySearchTest = DeviceRootTest;

// Collects one record per name. A name returned twice fails the test, because the map would
// otherwise hide the duplicate.
std::map<std::string, TSearchRec> SearchAll(const std::string& pattern) {
  std::map<std::string, TSearchRec> found;
  TDirectorySearch search(pattern);
  TSearchRec rec;
  while (search.Next(rec)) {
    EXPECT_FALSE(found.count(rec.Name)) << rec.Name;
    found[rec.Name] = rec;
  }
  return found;
}

// Only the plain file, the read-only file and the real sub-folder may be returned. Dot names,
// every kind of link (including a dangling one), the fifo and the socket are all skipped. Mode
// 0444 adds READONLY on top of ARCHIVE.
TEST_F(DirectorySearchTest, returns_files_and_folders_and_skips_special_entries) {
  WriteHostFile("d/plain.txt", "12345");
  WriteHostFile("d/locked.txt", "ab");
  chmod(Host("d/locked.txt").c_str(), 0444);
  WriteHostFile("d/.profile", "x");
  fs::create_directories(Host("d/sub"));
  fs::create_directories(Host("d/.config"));
  fs::create_symlink(Host("d/plain.txt"), Host("d/file-link"));
  fs::create_directory_symlink(Host("d/sub"), Host("d/folder-link"));
  fs::create_symlink(Host("d/missing"), Host("d/dangling"));
  ASSERT_EQ(mkfifo(Host("d/pipe").c_str(), 0644), 0);
  const int sock = vexlor::testing::BindUnixSocket(Host("d/socket"));
  ASSERT_GE(sock, 0);

  const auto found = SearchAll("\\d\\*.*");
  // The socket stays bound until the search has run, so it exists while the folder is listed.
  close(sock);

  ASSERT_EQ(found.size(), 3u);
  ASSERT_TRUE(found.count("plain.txt"));
  EXPECT_EQ(found.at("plain.txt").Attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(found.at("plain.txt").Size, 5u);
  ASSERT_TRUE(found.count("locked.txt"));
  EXPECT_EQ(found.at("locked.txt").Attributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(found.count("sub"));
  EXPECT_EQ(found.at("sub").Attributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(DirectorySearchTest, sizes_are_64_bit_and_times_are_local) {
  WriteHostFile("big", "");
  // 4294967306 is 2^32 + 10, so a size kept in 32 bits would read back as 10. truncate makes the
  // file sparse, so no disk space is used.
  ASSERT_EQ(truncate(Host("big").c_str(), 4294967306LL), 0);
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("big").c_str(), times, 0), 0);
  const auto found = SearchAll("C:\\*.*");
  ASSERT_TRUE(found.count("big"));
  EXPECT_EQ(found.at("big").Size, 4294967306ULL);
  EXPECT_DOUBLE_EQ(found.at("big").LastWriteTime, UnixTimeToDateTime(1700000000));
}

TEST_F(DirectorySearchTest, folder_that_cannot_be_opened_gives_an_empty_search_and_the_reason) {
  WriteHostFile("a.txt", "x");
  const struct {
    const char* pattern;
    int error;
  } cases[] = {{"\\nowhere\\*.*", ENOENT}, {"\\a.txt\\*.*", ENOTDIR}, {"\\*.*", 0}};
  for (const auto& c : cases) {
    TDirectorySearch search(c.pattern);
    EXPECT_EQ(search.IsOpen(), c.error == 0) << c.pattern;
    EXPECT_EQ(search.LastError(), c.error) << c.pattern;
    TSearchRec rec;
    EXPECT_EQ(search.Next(rec), c.error == 0) << c.pattern;
  }
}

// A sub-folder is opened relative to its parent's search, but a mounted
// folder still shows the content of its mount.
TEST_F(DirectorySearchTest, sub_folder_search_sees_what_the_path_search_sees) {
  WriteHostFile("Program Files/Vexlor/host-only.txt", "x");
  WriteHostFile("Program Files/Other/other.txt", "x");
  WriteHostFile("outside/db.vlb", "x");
  MountFolder("\\Program Files\\Vexlor\\", Host("outside"));
  // Each child search is opened from the parent search and a name, then compared with a search by
  // full path. Both must give the same error (including for "missing") and the same names in the
  // same order.
  TDirectorySearch parent("\\Program Files\\*.*");
  for (const char* name : {"Vexlor", "Other", "missing"}) {
    TDirectorySearch child(parent, name);
    TDirectorySearch byPath("\\Program Files\\" + std::string(name) + "\\*.*");
    EXPECT_EQ(child.LastError(), byPath.LastError()) << name;
    TSearchRec a, b;
    while (child.Next(a)) {
      ASSERT_TRUE(byPath.Next(b)) << name;
      EXPECT_EQ(a.Name, b.Name) << name;
    }
    EXPECT_FALSE(byPath.Next(b)) << name;
  }
  // Through the mount, the folder shows the mounted db.vlb, not the host-only.txt that lies under
  // the root.
  EXPECT_TRUE(SearchAll("\\Program Files\\Vexlor\\*.*").count("db.vlb"));
}

TEST_F(DirectorySearchTest, mounted_folder_is_searched) {
  WriteHostFile("outside/db.vlb", "x");
  MountFolder("\\Program Files\\Vexlor\\", Host("outside"));
  const auto found = SearchAll("\\Program Files\\Vexlor\\*.*");
  EXPECT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.count("db.vlb"));
}

TEST_F(DirectorySearchTest, pseudo_file_system_mount_points_are_system_entries) {
  struct stat root {}, proc {};
  // The test is skipped when /proc is not a separate device from /, because then there is no mount
  // point to tell apart.
  if (stat("/", &root) != 0 || stat("/proc/self", &proc) != 0 || root.st_dev == proc.st_dev)
    GTEST_SKIP() << "no separate /proc on this host";
  SetDeviceRoot("/");
  const auto found = SearchAll("\\*.*");
  EXPECT_FALSE(found.count("proc"));
  EXPECT_TRUE(found.count("tmp") || found.count("usr"));
}

using FileQueryTest = DeviceRootTest;

// Unlike the search, which skips dot names, GetFileAttributes reports them with HIDDEN. A folder
// has only DIRECTORY set. FileExists is false for folders and DirectoryExists is false for files.
TEST_F(FileQueryTest, attributes_existence_times_and_delete) {
  WriteHostFile("Windows/a.txt", "abc");
  WriteHostFile("Windows/ro.txt", "abc");
  WriteHostFile("Windows/.hidden", "abc");
  chmod(Host("Windows/ro.txt").c_str(), 0444);

  EXPECT_EQ(GetFileAttributes("\\Windows\\a.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributes("\\Windows\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributes("\\Windows\\.hidden"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributes("\\Windows\\"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributes("\\Windows\\none"), INVALID_FILE_ATTRIBUTES);

  EXPECT_TRUE(FileExists("\\Windows\\a.txt"));
  EXPECT_FALSE(FileExists("\\Windows"));
  EXPECT_FALSE(FileExists("\\Windows\\none"));
  EXPECT_TRUE(DirectoryExists("\\Windows\\"));
  EXPECT_TRUE(DirectoryExists("C:\\"));
  EXPECT_FALSE(DirectoryExists("\\Windows\\a.txt"));

  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("Windows/a.txt").c_str(), times, 0), 0);
  TDateTime time = 0;
  ASSERT_TRUE(GetFileLastWriteTime("\\Windows\\a.txt", time));
  EXPECT_DOUBLE_EQ(time, UnixTimeToDateTime(1600000000));
  EXPECT_FALSE(GetFileLastWriteTime("\\Windows\\none", time));

  EXPECT_TRUE(DeleteFile("\\Windows\\a.txt"));
  EXPECT_FALSE(fs::exists(Host("Windows/a.txt")));
  // A second delete of the same file fails and sets ERROR_FILE_NOT_FOUND. Deleting a folder fails
  // and leaves the folder in place.
  EXPECT_FALSE(DeleteFile("\\Windows\\a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFile("\\Windows\\"));
  EXPECT_TRUE(fs::exists(Host("Windows")));
}

// The device refuses to delete a read-only file, whoever asks.
TEST_F(FileQueryTest, read_only_file_is_not_deleted) {
  WriteHostFile("ro.txt", "abc");
  chmod(Host("ro.txt").c_str(), 0444);
  // The error is cleared first, so ERROR_ACCESS_DENIED can only come from this call. The host
  // could unlink the file, because its folder is writable, so the refusal comes from the file's
  // own mode bits, as the delete after chmod 0644 shows.
  SetLastError(0);
  EXPECT_FALSE(DeleteFile("\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(Host("ro.txt")));
  chmod(Host("ro.txt").c_str(), 0644);
  EXPECT_TRUE(DeleteFile("\\ro.txt"));
  EXPECT_FALSE(fs::exists(Host("ro.txt")));
}

using FileTest = DeviceRootTest;

TEST_F(FileTest, read_write_open_of_a_read_only_file_is_refused) {
  WriteHostFile("ro.txt", "old");
  chmod(Host("ro.txt").c_str(), 0444);
  // Opening for read-write reports EACCES. fmCreate is refused as well, and the file is not
  // truncated: its content is still "old".
  TFile readWrite("\\ro.txt", TFileMode::fmOpenReadWrite);
  EXPECT_FALSE(readWrite.IsOpen());
  EXPECT_EQ(readWrite.LastError(), EACCES);
  TFile create("\\ro.txt", TFileMode::fmCreate);
  EXPECT_FALSE(create.IsOpen());
  EXPECT_EQ(ReadHostFile("ro.txt"), "old");
  TFile read("\\ro.txt", TFileMode::fmOpenRead);
  EXPECT_TRUE(read.IsOpen());
}

// A pipe or device where a file was expected is refused at once: opening a
// pipe for reading would wait for a writer, and /dev/zero would never end. The
// child has an alarm, so a blocking open fails the test instead of hanging it.
TEST_F(FileTest, pipes_and_devices_are_refused_without_waiting) {
  // The "fast" style forks the child straight away. The child exits with 0 only if both opens were
  // refused with EINVAL; a hang is cut short by the alarm.
  GTEST_FLAG_SET(death_test_style, "fast");
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  MountFolder("\\dev\\", "/dev");
  EXPECT_EXIT(
      {
        alarm(10);
        TFile pipe("\\pipe", TFileMode::fmOpenRead);
        TFile zero("\\dev\\zero", TFileMode::fmOpenReadWrite);
        std::exit(!pipe.IsOpen() && pipe.LastError() == EINVAL && !zero.IsOpen() && zero.LastError() == EINVAL ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileTest, create_write_and_read_back) {
  {
    TFile file("\\new.bin", TFileMode::fmCreate);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write("hello", 5), 5);
    EXPECT_EQ(file.Size(), 5);
  }
  TFile file("\\new.bin", TFileMode::fmOpenRead);
  ASSERT_TRUE(file.IsOpen());
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // Read returns 0 at end of file. A moved-from TFile reports that it is closed, and a folder
  // cannot be opened as a file.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);

  TFile moved = std::move(file);
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(file.IsOpen());

  TFile missing("\\none", TFileMode::fmOpenRead);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.LastError(), ENOENT);
  TFile folder("\\", TFileMode::fmOpenRead);
  EXPECT_FALSE(folder.IsOpen());
}

TEST_F(FileTest, read_whole_file_and_its_errors) {
  WriteHostFile("data.bin", std::string("a\0b", 3));
  // The embedded NUL is kept, so the result is three bytes long.
  EXPECT_EQ(ReadWholeFile("\\data.bin"), (std::vector<uint8_t>{'a', 0, 'b'}));
  try {
    ReadWholeFile("\\nope.txt");
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // The message is the quoted device path followed by the system's text for the error.
    EXPECT_EQ(e.Message(), "Cannot open file \"\\nope.txt\". No such file or directory");
  }
  TFileSystemCalls failing = DefaultFileSystemCalls();
  // Every read fails with EIO. ReadWholeFile must turn that into an EInOutError whose message
  // names both the file and the reason.
  failing.Read = [](int, void*, int64_t) -> int64_t {
    errno = EIO;
    return -1;
  };
  CallsGuard guard(failing);
  try {
    ReadWholeFile("\\data.bin");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find("\\data.bin"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Input/output error"), std::string::npos) << e.Message();
  }
}

// Every other read is interrupted before it transfers anything.
int gInterrupts = 0;
// Even-numbered calls fail with EINTR. For "payload" the calls run: 0 interrupted, 1 reads 7
// bytes, 2 interrupted, 3 reads 0 (end of file). This only works if the caller retries on EINTR.
int64_t InterruptedRead(int fd, void* buffer, int64_t count) {
  if (gInterrupts++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return DefaultFileSystemCalls().Read(fd, buffer, count);
}

TEST_F(FileTest, interrupted_reads_are_retried) {
  WriteHostFile("data.bin", "payload");
  TFileSystemCalls calls = DefaultFileSystemCalls();
  calls.Read = InterruptedRead;
  CallsGuard guard(calls);
  // Reset so the very first read is interrupted, whatever earlier tests left in the counter.
  gInterrupts = 0;
  const auto content = ReadWholeFile("\\data.bin");
  EXPECT_EQ(std::string(content.begin(), content.end()), "payload");
  // At least two calls prove that at least one interrupted read was retried.
  EXPECT_GE(gInterrupts, 2);
}

using AtomicWriteTest = DeviceRootTest;

// The 0640 mode set on the first file must survive the replacement, and only reg.xml may remain in
// the root, with no temporary file.
TEST_F(AtomicWriteTest, creates_and_replaces_keeping_the_mode) {
  WriteFileAtomically("\\reg.xml", "first");
  EXPECT_EQ(ReadHostFile("reg.xml"), "first");
  chmod(Host("reg.xml").c_str(), 0640);
  WriteFileAtomically("\\reg.xml", "second, longer content");
  EXPECT_EQ(ReadHostFile("reg.xml"), "second, longer content");
  EXPECT_EQ(fs::status(Host("reg.xml")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(HostNames(""), (std::set<std::string>{"reg.xml"}));
}

// The disk fills up after this many bytes have been written.
int64_t gSpaceLeft = 0;
// Writes at most gSpaceLeft bytes and fails with ENOSPC once nothing is left. With 4 bytes left,
// writing the 29-byte content gives a short write of 4 and then a failure, so the writer must loop
// over short writes.
int64_t WriteUntilFull(int fd, const void* buffer, int64_t count) {
  if (gSpaceLeft == 0) {
    errno = ENOSPC;
    return -1;
  }
  const int64_t part = std::min(count, gSpaceLeft);
  gSpaceLeft -= part;
  return DefaultFileSystemCalls().Write(fd, buffer, part);
}

TEST_F(AtomicWriteTest, failure_leaves_the_old_file_and_no_temporary) {
  // The calls in each table are given by position in the order Read, Write, Fsync, Rename. Each
  // case breaks a different step of the atomic write.
  const struct {
    const char* name;
    TFileSystemCalls calls;
    const char* reason;
  } cases[] = {
      {"disk full half-way", {DefaultFileSystemCalls().Read, WriteUntilFull, DefaultFileSystemCalls().Fsync,
                              DefaultFileSystemCalls().Rename}, "No space left on device"},
      {"fsync fails", {DefaultFileSystemCalls().Read, DefaultFileSystemCalls().Write,
                       [](int) { errno = EIO; return -1; }, DefaultFileSystemCalls().Rename}, "Input/output error"},
      {"rename fails", {DefaultFileSystemCalls().Read, DefaultFileSystemCalls().Write, DefaultFileSystemCalls().Fsync,
                        [](int, const char*, const char*) { errno = EXDEV; return -1; }}, "Invalid cross-device link"},
  };
  WriteHostFile("Windows/reg.xml", "old content");
  for (const auto& c : cases) {
    // The space is reset for every case, and each guard restores the default calls at the end of
    // its iteration.
    gSpaceLeft = 4;
    CallsGuard guard(c.calls);
    try {
      WriteFileAtomically("\\Windows\\reg.xml", "new content that does not fit");
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), std::string("Cannot write file \"\\Windows\\reg.xml\". ") + c.reason) << c.name;
    }
    // After every failure the old content is untouched and the temporary file is gone.
    EXPECT_EQ(ReadHostFile("Windows/reg.xml"), "old content") << c.name;
    EXPECT_EQ(HostNames("Windows"), (std::set<std::string>{"reg.xml"})) << c.name;
  }
}

TEST_F(AtomicWriteTest, read_only_target_and_missing_folder_are_refused) {
  WriteHostFile("ro.xml", "old");
  chmod(Host("ro.xml").c_str(), 0444);
  // The read-only target is refused without being changed. A target in a missing folder is refused
  // too, and neither failure leaves a temporary file in the root.
  EXPECT_THROW(WriteFileAtomically("\\ro.xml", "new"), EInOutError);
  EXPECT_EQ(ReadHostFile("ro.xml"), "old");
  EXPECT_THROW(WriteFileAtomically("\\missing\\a.xml", "new"), EInOutError);
  EXPECT_EQ(HostNames(""), (std::set<std::string>{"ro.xml"}));
}

// --- Host paths beyond PATH_MAX ---------------------------------------------------

// The names in a host folder given by descriptor, dot names included.
std::set<std::string> NamesAt(int folder) {
  std::set<std::string> names;
  // Opening "." gives a new descriptor, so closedir closes that one and not the caller's folder.
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    ADD_FAILURE() << "cannot list the folder";
    return names;
  }
  while (const dirent* entry = readdir(dir))
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
      names.insert(entry->d_name);
  closedir(dir);
  return names;
}

std::string ReadAt(int folder, const std::string& name) {
  // Opened relative to the folder's descriptor, so files beyond PATH_MAX can be read too. An open
  // failure gives "", just as an empty file does.
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string content;
  char buffer[256];
  for (ssize_t count; fd >= 0 && (count = read(fd, buffer, sizeof buffer)) > 0;)
    content.append(buffer, static_cast<size_t>(count));
  if (fd >= 0)
    close(fd);
  return content;
}

std::string DeviceFolderOf(const std::vector<std::string>& names) {
  // For example, {"a", "b"} gives "\a\b\", and an empty list gives "\".
  std::string path = "\\";
  for (const std::string& name : names)
    path += name + "\\";
  return path;
}

// A device root holding a chain of folders whose host path is longer than
// PATH_MAX, with "bottom.bin" at the bottom; the clean-up has to remove it all.
class LongPathTest : public DeviceRootTest {
protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Twenty-one levels of 200 characters plus a separator add 4221 characters below the root. The
    // last ASSERT checks that this passes PATH_MAX. Each level uses its own letter, 'a' through
    // 'u'.
    for (int i = 0; i < 21; ++i)
      FNames.push_back(std::string(200, static_cast<char>('a' + i)));
    FBottom = OpenDeepFolder(FRoot, FNames);
    ASSERT_GE(FBottom, 0);
    ASSERT_TRUE(WriteFileAt(FBottom, "bottom.bin", "deep content"));
    ASSERT_GT(HostPath(Deep("bottom.bin")).size(), size_t{PATH_MAX});
  }
  void TearDown() override {
    // The bottom folder's descriptor is closed before the base TearDown tries to remove the tree.
    if (FBottom >= 0)
      close(FBottom);
    DeviceRootTest::TearDown();
    EXPECT_FALSE(fs::exists(FRoot)) << "the tree beyond PATH_MAX was left behind";
  }
  // A device path in the bottom folder ("" for the folder itself, ending in "\").
  std::string Deep(std::string_view rest = "") const { return DeviceFolderOf(FNames) + std::string(rest); }

  std::vector<std::string> FNames;
  int FBottom = -1;
};

TEST_F(LongPathTest, every_level_across_path_max_is_searched) {
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(FBottom, "bottom.bin", times, 0), 0);
  std::vector<std::string> above;
  for (const std::string& name : FNames) {
    // Each level must hold exactly the next folder, found as a plain directory, from the root down
    // to the bottom.
    const auto found = SearchAll(DeviceFolderOf(above) + "*.*");
    ASSERT_EQ(found.size(), 1u) << above.size();
    ASSERT_TRUE(found.count(name)) << above.size();
    EXPECT_EQ(found.at(name).Attributes, FILE_ATTRIBUTE_DIRECTORY) << above.size();
    above.push_back(name);
  }
  const auto found = SearchAll(Deep("*.*"));
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found.count("bottom.bin"));
  EXPECT_EQ(found.at("bottom.bin").Attributes, FILE_ATTRIBUTE_ARCHIVE);
  // 12 is the length of "deep content".
  EXPECT_EQ(found.at("bottom.bin").Size, 12u);
  EXPECT_DOUBLE_EQ(found.at("bottom.bin").LastWriteTime, UnixTimeToDateTime(1600000000));
  EXPECT_TRUE(DirectoryExists(Deep()));
  EXPECT_EQ(GetFileAttributes(Deep()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(TDirectorySearch(Deep("none\\*.*")).IsOpen());
}

TEST_F(LongPathTest, file_beyond_path_max_is_queried_read_written_and_deleted) {
  const std::string file = Deep("bottom.bin");
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(FBottom, "bottom.bin", times, 0), 0);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(Deep()));
  EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_ARCHIVE);
  TDateTime time = 0;
  ASSERT_TRUE(GetFileLastWriteTime(file, time));
  EXPECT_DOUBLE_EQ(time, UnixTimeToDateTime(1600000000));
  const auto content = ReadWholeFile(file);
  EXPECT_EQ(std::string(content.begin(), content.end()), "deep content");
  {
    TFile readWrite(file, TFileMode::fmOpenReadWrite);
    ASSERT_TRUE(readWrite.IsOpen()) << readWrite.LastError();
    // The write goes to the start of the file without truncating it, so the file then reads "DEEP
    // content". Both files are closed at the end of the scope, before they are read back.
    EXPECT_EQ(readWrite.Write("DEEP", 4), 4);
    TFile created(Deep("new.bin"), TFileMode::fmCreate);
    ASSERT_TRUE(created.IsOpen()) << created.LastError();
    EXPECT_EQ(created.Write("new", 3), 3);
  }
  EXPECT_EQ(ReadAt(FBottom, "bottom.bin"), "DEEP content");
  EXPECT_EQ(ReadAt(FBottom, "new.bin"), "new");

  EXPECT_TRUE(DeleteFile(file));
  // Deleting bottom.bin leaves only new.bin in the folder. A second delete fails, and a folder
  // cannot be deleted as a file.
  EXPECT_EQ(NamesAt(FBottom), (std::set<std::string>{"new.bin"}));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(Deep()));
}

TEST_F(LongPathTest, missing_entries_beyond_path_max_give_the_host_errors) {
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {Deep("none.bin"), ENOENT},
      {Deep("none\\a.bin"), ENOENT},
      {Deep("bottom.bin\\a.bin"), ENOTDIR},
      {Deep(), EISDIR},
  };
  for (const auto& c : cases) {
    TFile file(c.path, TFileMode::fmOpenRead);
    EXPECT_FALSE(file.IsOpen()) << c.path.size();
    EXPECT_EQ(file.LastError(), c.error) << c.path.size();
    EXPECT_FALSE(FileExists(c.path)) << c.path.size();
    EXPECT_FALSE(DeleteFile(c.path)) << c.path.size();
  }
  TDateTime time = 0;
  EXPECT_FALSE(GetFileLastWriteTime(Deep("none\\a.bin"), time));
  EXPECT_EQ(GetFileAttributes(Deep("none\\a.bin")), INVALID_FILE_ATTRIBUTES);
}

// The walker never enters a link, so a folder on the way that is a link stops
// the path, also one put there after the walker found a real folder.
TEST_F(LongPathTest, links_on_the_way_beyond_path_max_are_not_followed) {
  // "link" points at the bottom folder itself, so following it would reach bottom.bin. Since links
  // are not followed, the open gives ENOTDIR. The real "sub" folder shows that normal folders
  // still open.
  ASSERT_EQ(symlinkat(".", FBottom, "link"), 0);
  ASSERT_EQ(mkdirat(FBottom, "sub", 0755), 0);
  ASSERT_TRUE(TDirectorySearch(Deep("sub\\*.*")).IsOpen());
  const std::string throughLink = Deep("link\\bottom.bin");
  EXPECT_FALSE(FileExists(throughLink));
  EXPECT_EQ(TFile(throughLink, TFileMode::fmOpenRead).LastError(), ENOTDIR);
  EXPECT_FALSE(DeleteFile(throughLink));
  EXPECT_FALSE(TDirectorySearch(Deep("link\\sub\\*.*")).IsOpen());
  EXPECT_THROW(WriteFileAtomically(throughLink, "new"), EInOutError);
  // The failed atomic write did not replace the real file through the link.
  EXPECT_EQ(ReadAt(FBottom, "bottom.bin"), "deep content");
}

TEST_F(LongPathTest, atomic_write_beyond_path_max_replaces_and_cleans_up) {
  const std::string file = Deep("reg.xml");
  WriteFileAtomically(file, "first");
  ASSERT_EQ(fchmodat(FBottom, "reg.xml", 0640, 0), 0);
  WriteFileAtomically(file, "second");
  EXPECT_EQ(ReadAt(FBottom, "reg.xml"), "second");
  struct stat st {};
  ASSERT_EQ(fstatat(FBottom, "reg.xml", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  TFileSystemCalls failing = DefaultFileSystemCalls();
  // With the rename failing after the temporary file was written, the old content must stay and
  // the temporary file must be removed from the deep folder.
  failing.Rename = [](int, const char*, const char*) {
    errno = EIO;
    return -1;
  };
  {
    CallsGuard guard(failing);
    EXPECT_THROW(WriteFileAtomically(file, "third"), EInOutError);
  }
  EXPECT_EQ(ReadAt(FBottom, "reg.xml"), "second");
  EXPECT_EQ(NamesAt(FBottom), (std::set<std::string>{"bottom.bin", "reg.xml"}));
}

// Around PATH_MAX the file system switches from whole host paths to paths taken
// one folder at a time; no length may fall between the two, temporary names
// beside a file included.
TEST_F(LongPathTest, every_host_path_length_around_path_max_works) {
  std::vector<std::string> names{"edge"};
  for (int i = 0; i < 19; ++i)
    names.push_back(std::string(200, 'e'));
  // The chain is built so that the folder's host path, with its separator, is exactly folderLength
  // + 1. The last name takes up whatever length the fixed names leave over.
  const size_t folderLength = PATH_MAX - 64;
  const size_t above = HostPath(DeviceFolderOf(names)).size();
  // This ensures the filler name is at least two characters long.
  ASSERT_LT(above, folderLength - 1);
  names.push_back(std::string(folderLength - above, 'l'));
  const int folder = OpenDeepFolder(FRoot, names);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(HostPath(DeviceFolderOf(names)).size(), folderLength + 1);

  for (size_t length = PATH_MAX - 12; length <= PATH_MAX + 2; ++length) {
    // For example, a length of PATH_MAX-12 gives a 51-character file name and PATH_MAX+2 gives 65,
    // so the lengths span the point where whole host paths give way to folder-by-folder paths.
    const std::string name(length - folderLength - 1, 'f');
    const std::string file = DeviceFolderOf(names) + name;
    ASSERT_EQ(HostPath(file).size(), length);
    EXPECT_NO_THROW(WriteFileAtomically(file, "edge content")) << length;
    EXPECT_TRUE(FileExists(file)) << length;
    EXPECT_EQ(ReadAt(folder, name), "edge content") << length;
    // LastError 0 means the read-write open succeeded at this length.
    EXPECT_EQ(TFile(file, TFileMode::fmOpenReadWrite).LastError(), 0) << length;
    EXPECT_TRUE(SearchAll(DeviceFolderOf(names) + "*.*").count(name)) << length;
    EXPECT_TRUE(DeleteFile(file)) << length;
    // The folder is empty again, so neither the atomic write nor the delete left a temporary file
    // behind.
    EXPECT_EQ(NamesAt(folder), std::set<std::string>{}) << length;
  }
  close(folder);
}

// The shared temporary device of the other suites removes such a tree too.
TEST(TempDeviceTest, clean_up_removes_a_tree_beyond_path_max) {
  fs::path root;
  {
    // The tree is built inside the device's scope. When the device is destroyed it must remove
    // everything, including the part beyond PATH_MAX.
    vexlor::testing::TTempDevice device;
    root = device.Root();
    const int bottom = OpenDeepFolder(root.string(), std::vector<std::string>(21, std::string(200, 'x')));
    ASSERT_GE(bottom, 0);
    EXPECT_TRUE(WriteFileAt(bottom, "bottom", "x"));
    close(bottom);
  }
  EXPECT_FALSE(fs::exists(root));
}

} // namespace
