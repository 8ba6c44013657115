// vexlor-tool's archive, repository and update commands, run as processes,
// with the update server a loopback test server serving a folder that
// "repo add" built.

#include "tests/platform/Watchdog.h"
#include "tests/support/TempDevice.h"
#include "tests/support/ToolProcess.h"
#include "tests/update/TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

namespace vexlor {
namespace {

namespace fs = std::filesystem;

using TResult = testing::TToolResult;
using testing::Quote;
using testing::ReadFile;

// Returns the file's modification time as a local-time YYYY-MM-DD string, or "missing" when stat
// fails, so it can be compared directly with a --date the tool was given.
std::string LastWriteDay(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&st.st_mtime));
  return day;
}

// Sets both access and modification time to noon local time on the given day, so the value that
// LastWriteDay reads back lands on that day; for example 2006, 7, 3 gives tm_year 106 and tm_mon
// 6.
void SetLastWriteDay(const std::string& path, int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  // A value of -1 lets mktime work out whether daylight saving applies on that day.
  local.tm_isdst = -1;
  const time_t time = std::mktime(&local);
  const utimbuf times{time, time};
  // Inside a void helper, a failing ASSERT only returns from this function; the calling test
  // carries on with the failure recorded.
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class UpdateToolTest : public ::testing::Test {
protected:
  // Keeps a server named in the shell that runs the tests from changing which server the tool
  // contacts; the one test that needs this variable passes it through Tool's environment argument.
  void SetUp() override { unsetenv("VEXLOR_UPDATE_SERVER"); }

  // Runs the tool binary from the temporary device's root with the extra environment given, and
  // returns its exit code, standard output and standard error for the test to check.
  TResult Tool(const std::vector<std::string>& args, const std::string& environment = "") {
    return testing::RunTool(VEXLOR_TOOL, args, Device.Root(), "", environment);
  }

  // Turns a path relative to the temporary device into the absolute path that is passed on the
  // tool's command line.
  std::string Host(const std::string& relative) const { return (Device.Root() / relative).string(); }

  testing::Watchdog Guard{std::chrono::seconds(120)};
  testing::TTempDevice Device;
};

// Round-trips three files through an archive: sizes and MD5 sums in the listing, contents after
// extraction, and the date that --date stamps on the extracted files.
TEST_F(UpdateToolTest, PackListAndExtract) {
  Device.Write("src/ZezediRA.vlb", std::string(3000, 'd'));
  Device.Write("src/docs/readme.txt", "read me");
  Device.Write("src/empty.dat", "");
  // With --dir, entry names are relative to that folder, so the nested file is stored as
  // docs\readme.txt.
  const TResult pack = Tool({"dov", "pack", Host("out/a.dov"), "--dir", Host("src"), Host("src/ZezediRA.vlb"),
                             Host("src/docs/readme.txt"), Host("src/empty.dat")});
  ASSERT_EQ(pack.ExitCode, 0) << pack.Err;
  const TResult list = Tool({"dov", "list", Host("out/a.dov")});
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  // The listing has one line per entry, in packing order: name, a tab, the size, a tab and the MD5
  // sum. The sums are taken from the tool's own hash command, using the first 32 characters of its
  // output.
  EXPECT_EQ(list.Out,
            "ZezediRA.vlb\t3000\t" + Tool({"hash", "md5", Host("src/ZezediRA.vlb")}).Out.substr(0, 32) + "\n"
            "docs\\readme.txt\t7\t" + Tool({"hash", "md5", Host("src/docs/readme.txt")}).Out.substr(0, 32) + "\n"
            "empty.dat\t0\td41d8cd98f00b204e9800998ecf8427e\n");

  // The subfolder is made beforehand; the next test shows that extract fails when an entry's
  // folder is missing.
  Device.Folder("dest/docs");
  const TResult extract = Tool({"dov", "extract", Host("out/a.dov"), Host("dest"), "--date", "2006-07-04"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Err;
  EXPECT_EQ(ReadFile(Host("dest/ZezediRA.vlb")), std::string(3000, 'd'));
  EXPECT_EQ(ReadFile(Host("dest/docs/readme.txt")), "read me");
  EXPECT_EQ(ReadFile(Host("dest/empty.dat")), "");
  EXPECT_EQ(LastWriteDay(Host("dest/docs/readme.txt")), "2006-07-04");

  // Without --dir the entries are named by the files' own names.
  ASSERT_EQ(Tool({"dov", "pack", Host("b.dov"), Host("src/docs/readme.txt")}).ExitCode, 0);
  // The first 12 characters are the bare name, a tab and the size 7, with no folder part.
  EXPECT_EQ(Tool({"dov", "list", Host("b.dov")}).Out.substr(0, 12), "readme.txt\t7");
}

TEST_F(UpdateToolTest, ExtractReportsRefusedArchivesOnStandardError) {
  const std::string data = VEXLOR_TEST_DATA "/dov/";
  Device.Folder("dest");
  // An archive of an unknown version fails with exit code 1 and this exact message on standard
  // error.
  const TResult v3 = Tool({"dov", "extract", data + "v3.dov", Host("dest")});
  EXPECT_EQ(v3.ExitCode, 1);
  EXPECT_EQ(v3.Err, "DOVExtract: Version 3 not known!\n");
  // A folder the archive's entries do not fit into: the interop archive needs none, so use a subfolder entry.
  Device.Write("src/sub/a.txt", "a");
  // The entry is stored as sub\a.txt, and dest has no sub folder for it.
  ASSERT_EQ(Tool({"dov", "pack", Host("sub.dov"), "--dir", Host("src"), Host("src/sub/a.txt")}).ExitCode, 0);
  const TResult noFolder = Tool({"dov", "extract", Host("sub.dov"), Host("dest")});
  // A missing target folder fails with exit code 2, and the check below shows that nothing is left
  // behind in dest.
  EXPECT_EQ(noFolder.ExitCode, 2);
  EXPECT_NE(noFolder.Err.find("Cannot create file"), std::string::npos) << noFolder.Err;
  EXPECT_TRUE(fs::is_empty(Host("dest")));
  // The same, still empty, destination then takes the version 2 archive from the test data.
  ASSERT_EQ(Tool({"dov", "extract", data + "v2.dov", Host("dest")}).ExitCode, 0);
  EXPECT_EQ(ReadFile(Host("dest/ZezediRA.vlb")), ReadFile(data + "v2.ZezediRA.vlb"));
}

TEST_F(UpdateToolTest, RepoAddWritesACatalogueAndReplacesAnUpdateOfTheSameName) {
  Device.Write("src/ZezediRA.vlb", "db one");
  ASSERT_EQ(Tool({"repo", "add", Host("repo"), "db.dov", "--description", "First", "--date", "2006-07-04", "--file0",
                  "ZezediRA.vlb", "--dir", Host("src"), Host("src/ZezediRA.vlb")})
                .ExitCode,
            0);
  // The Size value is the archive's size on disk, so it is read back rather than worked out by
  // hand.
  const std::string firstSize = std::to_string(fs::file_size(Host("repo/updates/db.dov")));
  // The catalogue uses CRLF line ends: a [-Updates] header with Path, then one section per update
  // holding its description, date, size and File0.
  EXPECT_EQ(ReadFile(Host("repo/updates/mobile.ini")),
            "[-Updates]\r\nPath=/updates/\r\n[db.dov]\r\nDescription=First\r\nDate=2006-07-04\r\nSize=" + firstSize +
                "\r\nFile0=ZezediRA.vlb\r\n");

  // The operator's own lines stay; the update of the same name is replaced in place.
  std::string catalogue = ReadFile(Host("repo/updates/mobile.ini"));
  // A comment line put before the header and a second update's section after it must both survive
  // the next add.
  catalogue.insert(0, "; served by the test\r\n");
  catalogue += "[other.dov]\r\nDescription=Other\r\n";
  Device.Write("repo/updates/mobile.ini", catalogue);
  Device.Write("src/ZezediRA.vlb", "db two, a little longer");
  // DB.dov differs from db.dov only in case, yet it replaces that section where it stands. Without
  // --dir, the entry is named after the file alone.
  ASSERT_EQ(Tool({"repo", "add", Host("repo"), "DB.dov", "--description", "Second", "--date", "2006-08-01", "--file0",
                  "ZezediRA.vlb", Host("src/ZezediRA.vlb")})
                .ExitCode,
            0);
  const std::string secondSize = std::to_string(fs::file_size(Host("repo/updates/DB.dov")));
  // The header comment stays first, the section now carries the new name and values, and other.dov
  // follows unchanged.
  EXPECT_EQ(ReadFile(Host("repo/updates/mobile.ini")),
            "; served by the test\r\n[-Updates]\r\nPath=/updates/\r\n[DB.dov]\r\nDescription=Second\r\nDate=2006-08-01\r\n"
            "Size=" + secondSize + "\r\nFile0=ZezediRA.vlb\r\n[other.dov]\r\nDescription=Other\r\n");

  const std::string packed = Host("src/ZezediRA.vlb");
  // Each bad argument set is paired with a fragment that standard error must contain.
  const struct {
    std::vector<std::string> Args;
    const char* Error;
  } bad[] = {
      {{"../x.dov", "--description", "d", "--date", "2006-07-04", "--file0", "ZezediRA.vlb", packed},
       "an update name is a plain file name"},
      {{"x.dov", "--description", "d", "--date", "2006/07/04", "--file0", "ZezediRA.vlb", packed}, "not a date"},
      {{"x.dov", "--date", "2006-07-04", "--file0", "ZezediRA.vlb", packed}, "needs --description"},
      // Clients would take such an update for new on every check.
      {{"x.dov", "--description", "d", "--date", "2006-07-04", "--file0", "Other.vlb", packed},
       "--file0 Other.vlb is not among the packed files (ZezediRA.vlb)"},
  };
  // Every case has to fail with exit code 2 and name its problem, and the check after the loop
  // shows none of them wrote x.dov.
  for (const auto& c : bad) {
    std::vector<std::string> args = {"repo", "add", Host("repo")};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TResult result = Tool(args);
    EXPECT_EQ(result.ExitCode, 2) << c.Error;
    EXPECT_NE(result.Err.find(c.Error), std::string::npos) << result.Err;
  }
  EXPECT_FALSE(fs::exists(Host("repo/updates/x.dov")));
}

TEST_F(UpdateToolTest, UpdateInstallsFromAServedRepositoryAndThenIsUpToDate) {
  Device.Write("src/ZezediRA.vlb", "the new database");
  Device.Write("src/VexlorAdv.txt", "notes");
  ASSERT_EQ(Tool({"repo", "add", Host("repo"), "db.dov", "--description", "New database", "--date", "2006-07-04",
                  "--file0", "ZezediRA.vlb", "--dir", Host("src"), Host("src/ZezediRA.vlb"), Host("src/VexlorAdv.txt")})
                .ExitCode,
            0);
  // The loopback server serves the repository folder that "repo add" just built.
  testing::TTestHttpServer server;
  server.ServeFolder(Host("repo"));
  Device.Write("prog/ZezediRA.vlb", "the old database");
  // The installed copy is dated one day before the update's 2006-07-04, which is why the update is
  // listed as new.
  SetLastWriteDay(Host("prog/ZezediRA.vlb"), 2006, 7, 3);
  const std::string size = std::to_string(fs::file_size(Host("repo/updates/db.dov")));
  const std::vector<std::string> update = {"update", "--server", server.Host(), "--program-dir", Host("prog")};

  auto listArgs = update;
  listArgs.push_back("--list");
  const TResult list = Tool(listArgs);
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  // --list reports each update with its size, description, date and status, and the next check
  // shows it installs nothing.
  EXPECT_EQ(list.Out, "1 updates found...\ndb.dov (" + size + "): New database, dated 2006-07-04: new\n");
  EXPECT_EQ(ReadFile(Host("prog/ZezediRA.vlb")), "the old database");

  auto yesArgs = update;
  yesArgs.push_back("--yes");
  const TResult install = Tool(yesArgs);
  EXPECT_EQ(install.ExitCode, 0) << install.Err;
  EXPECT_EQ(install.Out, "1 updates found...\ndb.dov: installed\n1 of 1 updates installed.\n");
  EXPECT_EQ(ReadFile(Host("prog/ZezediRA.vlb")), "the new database");
  EXPECT_EQ(ReadFile(Host("prog/VexlorAdv.txt")), "notes");
  // Installed files take the update's date, so a later run can compare it with the catalogue.
  EXPECT_EQ(LastWriteDay(Host("prog/ZezediRA.vlb")), "2006-07-04");
  // The downloaded catalogue is kept as updates.ini and the archive as db.dov in the program
  // folder.
  EXPECT_EQ(ReadFile(Host("prog/updates.ini")), ReadFile(Host("repo/updates/mobile.ini")));
  EXPECT_EQ(ReadFile(Host("prog/db.dov")), ReadFile(Host("repo/updates/db.dov")));

  const TResult again = Tool(yesArgs);
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
  // After installing, the same run with --yes finds nothing newer.
  EXPECT_EQ(again.Out, "1 updates found...\nYou are already up-to-date!\n");

  // The server named in the environment stands in for the built-in one.
  const TResult byEnvironment = Tool({"update", "--program-dir", Host("prog"), "--list"},
                                     "VEXLOR_UPDATE_SERVER=" + Quote(server.Host()));
  EXPECT_EQ(byEnvironment.ExitCode, 0) << byEnvironment.Err;
  // With --list, an update whose date is already reached is reported as "installed already".
  EXPECT_NE(byEnvironment.Out.find("installed already"), std::string::npos) << byEnvironment.Out;
}

TEST_F(UpdateToolTest, UpdateOutcomes) {
  testing::TTestHttpServer server;
  Device.Folder("prog");
  const std::vector<std::string> update = {"update", "--server", server.Host(), "--program-dir", Host("prog"), "--yes"};

  // Nothing is served yet, so fetching the catalogue fails with exit code 1 and two lines on
  // standard error.
  const TResult missing = Tool(update);
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Err, "Could not find updates.\nFile not found on server!\n");
  EXPECT_EQ(missing.Out, "");

  // A catalogue with only its header section counts as success with nothing to install.
  server.Serve("/updates/mobile.ini", "[-Updates]\r\nPath=/updates/\r\n");
  const TResult empty = Tool(update);
  EXPECT_EQ(empty.ExitCode, 0);
  EXPECT_EQ(empty.Out, "You're already up-to-date.\n");

  // An error page behind a redirect that leads nowhere is no catalogue.
  server.Route("/updates/mobile.ini", testing::THttpRoute{302, "<html>moved</html>"});
  const TResult redirected = Tool(update);
  EXPECT_EQ(redirected.ExitCode, 1);
  EXPECT_EQ(redirected.Err, "Could not find updates.\nThe server answered with HTTP status 302 (Found).\n");
  EXPECT_EQ(ReadFile(Host("prog/updates.ini")), "[-Updates]\r\nPath=/updates/\r\n");

  // One archive is missing on the server; the other still installs, and the run fails.
  Device.Write("src/a.txt", "a");
  ASSERT_EQ(Tool({"dov", "pack", Host("a.dov"), Host("src/a.txt")}).ExitCode, 0);
  // gone.dov has no archive on the server; a.dov names only File0.
  server.Serve("/updates/mobile.ini", "[-Updates]\r\nPath=/updates/\r\n[gone.dov]\r\n[a.dov]\r\nFile0=a.txt\r\n");
  server.Serve("/updates/a.dov", ReadFile(Host("a.dov")));
  const TResult partly = Tool(update);
  EXPECT_EQ(partly.ExitCode, 1);
  // Successes go to standard output and the failed update to standard error, and the exit code is
  // 1 because not all updates installed.
  EXPECT_EQ(partly.Out, "2 updates found...\na.dov: installed\n1 of 2 updates installed.\n");
  EXPECT_EQ(partly.Err, "gone.dov: Error getting update! File not found on server!\n");
  EXPECT_EQ(ReadFile(Host("prog/a.txt")), "a");

  // The local copy of the catalogue cannot be written: a folder holds its name.
  Device.Folder("blocked/updates.ini");
  const TResult unwritable = Tool({"update", "--server", server.Host(), "--program-dir", Host("blocked")});
  EXPECT_EQ(unwritable.ExitCode, 1);
  // rfind with position 0 checks only that standard error begins with this line.
  EXPECT_EQ(unwritable.Err.rfind("Could not find updates.\n", 0), 0u) << unwritable.Err;
  EXPECT_NE(unwritable.Err.find("updates.ini"), std::string::npos) << unwritable.Err;

  // Names under .invalid never resolve, so this run shows the message for a server that cannot be
  // reached.
  const TResult unreachable = Tool({"update", "--server", "updates.vexlor.invalid", "--program-dir", Host("prog")});
  EXPECT_EQ(unreachable.ExitCode, 1);
  EXPECT_EQ(unreachable.Err, "Could not find updates.\nCould not find server!\n");

  // A program folder that is not there is named as such, before any download.
  const TResult noFolder = Tool({"update", "--server", server.Host(), "--program-dir", Host("nowhere")});
  // A missing program folder is a usage error, exit code 2, and the tool does not create the
  // folder.
  EXPECT_EQ(noFolder.ExitCode, 2);
  EXPECT_EQ(noFolder.Err, "vexlor-tool: error: the program folder " + Host("nowhere") +
                              " does not exist (--program-dir names the folder of an installed program)\n");
  EXPECT_FALSE(fs::exists(Host("nowhere")));
}

TEST_F(UpdateToolTest, ASignedRepositoryUpdatesOnlyWhileItsSignatureHolds) {
  // keygen writes a secret and a public key file, and the secret one is readable and writable only
  // by its owner.
  ASSERT_EQ(Tool({"repo", "keygen", Host("keys/secret"), Host("keys/public")}).ExitCode, 0);
  EXPECT_EQ(fs::status(Host("keys/secret")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  Device.Write("src/ZezediRA.vlb", "the new database");
  // --sign adds Signed and SHA256 lines to the catalogue and writes mobile.ini.sig beside it.
  const TResult add = Tool({"repo", "add", Host("repo"), "db.dov", "--description", "New database", "--date",
                            "2006-07-04", "--file0", "ZezediRA.vlb", "--sign", Host("keys/secret"),
                            Host("src/ZezediRA.vlb")});
  ASSERT_EQ(add.ExitCode, 0) << add.Err;
  const std::string catalogue = ReadFile(Host("repo/updates/mobile.ini"));
  // Only the first two digits of the year after Signed= are checked.
  EXPECT_NE(catalogue.find("\r\nSigned=20"), std::string::npos) << catalogue;
  const size_t digest = catalogue.find("\r\nSHA256=");
  ASSERT_NE(digest, std::string::npos) << catalogue;
  // The offset of 9 skips the CRLF and "SHA256=", leaving 64 lowercase hex characters to check.
  EXPECT_EQ(catalogue.substr(digest + 9, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << catalogue;
  EXPECT_EQ(ReadFile(Host("repo/updates/mobile.ini.sig")).size(), 129u);

  testing::TTestHttpServer server;
  server.ServeFolder(Host("repo"));
  Device.Write("prog/ZezediRA.vlb", "the old database");
  SetLastWriteDay(Host("prog/ZezediRA.vlb"), 2006, 7, 3);
  // The update command checks the catalogue's signature with the public key found as updates.pub
  // in the program folder.
  fs::copy_file(Host("keys/public"), Host("prog/updates.pub"));
  const std::vector<std::string> update = {"update", "--server", server.Host(), "--program-dir", Host("prog"), "--yes"};

  // A catalogue changed after signing is refused, and nothing is installed.
  std::string tampered = catalogue;
  // Both texts are 12 characters long, so only the content changes and the catalogue's size stays
  // the same.
  tampered.replace(tampered.find("New database"), 12, "Old database");
  Device.Write("repo/updates/mobile.ini", tampered);
  const TResult refused = Tool(update);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.Err, "Could not find updates.\nThe update catalogue is not signed by a trusted key.\n");
  EXPECT_EQ(ReadFile(Host("prog/ZezediRA.vlb")), "the old database");
  // A refused catalogue is not saved to the program folder.
  EXPECT_FALSE(fs::exists(Host("prog/updates.ini")));

  // Signed again, it installs, and the date it was signed on is kept.
  ASSERT_EQ(Tool({"repo", "sign", Host("repo"), Host("keys/secret")}).ExitCode, 0);
  const TResult install = Tool(update);
  EXPECT_EQ(install.ExitCode, 0) << install.Err;
  EXPECT_EQ(install.Out, "1 updates found...\ndb.dov: installed\n1 of 1 updates installed.\n");
  EXPECT_EQ(ReadFile(Host("prog/ZezediRA.vlb")), "the new database");
  // After a signed install, reg.xml holds a LastCatalogue entry.
  EXPECT_NE(ReadFile(Host("prog/reg.xml")).find("LastCatalogue"), std::string::npos);
}

} // namespace
} // namespace vexlor
