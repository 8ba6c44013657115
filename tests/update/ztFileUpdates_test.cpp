// The update catalogue: INI reading, the newness rule, and checking for and
// installing updates from a real server on loopback.

#include "update/ztFileUpdates.h"

#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/SystemText.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/TempDevice.h"
#include "tests/update/DovBuilder.h"
#include "tests/update/TestHttpServer.h"
#include "settings/TRegistry.h"
#include "update/UpdateSignature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <utime.h>

namespace vexlor {
namespace {

namespace fs = std::filesystem;
using testing::TDovBuilder;
using testing::TDovEntry;
using testing::THttpRoute;
using testing::TTestHttpServer;
using testing::Watchdog;

// Reads a host file whole in binary; a file that cannot be opened yields an empty string.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ztFileUpdatesIni, SectionsKeysCommentsAndOrder) {
  // The text mixes CRLF and LF endings; lines before the first section are dropped, names, keys
  // and values are trimmed, "; " comment lines are dropped, and a line without "=" is kept as is.
  const auto sections = ParseIniText(
      "ignored=before any section\r\n"
      "  [-Updates]  \r\n"
      "server = files.example:8080\r\n"
      "; a comment\r\n"
      "PATH=/updates/files/\r\n"
      "[db-2006-07-04.dov]\n"
      "  Description = Database of 4 July  \n"
      "no equals sign\n"
      "[aaa-]\n"
      "DATE=2006-07-05\n"
      "[-Other]\n"
      "[DB-2006-07-04.DOV]\n"
      "Size=1234\n");
  // "[DB-2006-07-04.DOV]" joins the earlier section whose name differs only in case, so four
  // sections remain and Size=1234 is appended to that section's lines; "[-Other]" is kept though
  // empty.
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].Name, "-Updates");
  EXPECT_EQ(sections[1].Name, "db-2006-07-04.dov");
  EXPECT_EQ(sections[1].Lines, (TStringList{"Description=Database of 4 July", "no equals sign", "Size=1234"}));
  EXPECT_EQ(sections[2].Name, "aaa-");
  // Section and key match without regard to case; the default comes back when either is missing.
  EXPECT_EQ(IniValue(sections, "-UPDATES", "Server", "x"), "files.example:8080");
  EXPECT_EQ(IniValue(sections, "-updates", "path", "x"), "/updates/files/");
  EXPECT_EQ(IniValue(sections, "-updates", "Missing", "default"), "default");
  EXPECT_EQ(IniValue(sections, "-Absent", "Path", "default"), "default");
  EXPECT_EQ(IniValue(sections, "AAA-", "date", ""), "2006-07-05");
}

TEST(ztFileUpdatesDates, CatalogueDates) {
  struct TCase {
    const char* Value;
    bool Valid;
    int Year, Month, Day;
  };
  // Dashes or dots separate, text after the date is ignored and single-digit fields parse;
  // slashes, impossible days or months, empty text, a year alone or letters fail.
  for (const TCase& c : {TCase{"2006-07-04", true, 2006, 7, 4}, TCase{"2006.12.31 and more", true, 2006, 12, 31},
                         TCase{"2006-07-4", true, 2006, 7, 4}, TCase{"2006/7/4", false, 0, 0, 0},
                         TCase{"2006-02-30", false, 0, 0, 0}, TCase{"2006-13-01", false, 0, 0, 0},
                         TCase{"", false, 0, 0, 0}, TCase{"2006", false, 0, 0, 0}, TCase{"yyyy-mm-dd", false, 0, 0, 0}}) {
    TDateTime date = -1;
    EXPECT_EQ(TryCatalogueDate(c.Value, date), c.Valid) << c.Value;
    if (c.Valid) {
      EXPECT_EQ(date, EncodeDate(c.Year, c.Month, c.Day)) << c.Value;
    }
  }
}

TEST(ztFileUpdatesNewness, OfferedUnlessFile0IsAsNewAsTheUpdate) {
  testing::TTempDevice device;
  device.Write("prog/ZezediRA.vlb", "installed");
  // Installed at 2006-07-04 18:30 local time.
  const time_t installed = DateTimeToUnixTime(EncodeDate(2006, 7, 4) + EncodeTime(18, 30, 0, 0));
  const utimbuf times{installed, installed};
  ASSERT_EQ(utime((device.Root() / "prog/ZezediRA.vlb").c_str(), &times), 0);
  struct TCase {
    TStringList Values;
    bool Offered;
  };
  // Here the update is withheld when File0 names an existing file modified no earlier than the
  // Date's midnight: 2006-07-04 is before 18:30, so not offered; 2006-07-05 is after, so offered.
  // A Date that does not parse, a missing Date, or an empty, absent or missing File0 offers it;
  // keys match in any case.
  const std::vector<TCase> cases = {
      {{"File0=ZezediRA.vlb", "Date=2006-07-04"}, false}, // the same day, earlier in the day than the file
      {{"file0=ZezediRA.vlb", "date=2006-07-03"}, false},
      {{"File0=ZezediRA.vlb", "Date=2006-07-05"}, true},
      {{"File0=ZezediRA.vlb", "Date=2006/7/4"}, true},
      {{"File0=ZezediRA.vlb"}, true},
      {{"File0=missing.vlb", "Date=2000-01-01"}, true},
      {{"File0=", "Date=2000-01-01"}, true},
      {{"Date=2000-01-01"}, true},
  };
  // File0 is looked up in \prog\.
  for (const TCase& c : cases) EXPECT_EQ(IsUpdateOffered(c.Values, "\\prog\\"), c.Offered) << c.Values[0];
}

TEST(ztFileUpdatesServer, TheOverrideReplacesTheBuiltInHost) {
  // An empty override counts as none; the variable is unset at the end, so later tests see the
  // built-in host.
  unsetenv("VEXLOR_UPDATE_SERVER");
  EXPECT_EQ(UpdateServer(), kUpdateServer);
  setenv("VEXLOR_UPDATE_SERVER", "127.0.0.1:8080", 1);
  EXPECT_EQ(UpdateServer(), "127.0.0.1:8080");
  setenv("VEXLOR_UPDATE_SERVER", "", 1);
  EXPECT_EQ(UpdateServer(), kUpdateServer);
  unsetenv("VEXLOR_UPDATE_SERVER");
}

// A program folder \prog\ and an updater pointed at a test server.
class ztFileUpdatesTest : public ::testing::Test {
protected:
  // The program folder is set before the updater is made; DefaultsAfterConstruction shows a new
  // updater takes its local paths from it.
  void SetUp() override {
    Device.Folder("prog");
    platform::SetProgramFolder("\\prog\\");
    Updater = std::make_unique<TFileUpdater>();
    Updater->SetServer(Server.Host());
    Updater->SetRemoteInfoFilename("/updates/mobile.ini");
    Updater->SetLocalInfoFilename("\\prog\\updates.ini");
    Updater->Client().SetStallTimeout(1);
    // Boxes are recorded and answered OK, without the caption checks of the extraction tests.
    FPrevious = platform::SetMessageBoxResponder([this](const platform::TMessageBoxRequest& request) {
      Boxes.push_back(Utf16ToUtf8(request.Text));
      return platform::IDOK;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxResponder(FPrevious);
    // Restores the program-folder path used outside these tests.
    platform::SetProgramFolder("\\Program Files\\Vexlor\\");
  }

  size_t RequestCount(const TTestHttpServer& server) const { return server.Requests().size(); }

  // Members are destroyed in reverse order, so the updater goes before the server it talks to, and
  // Guard is the last to go.
  Watchdog Guard;
  testing::TTempDevice Device;
  TTestHttpServer Server;
  std::unique_ptr<TFileUpdater> Updater;
  std::vector<std::string> Boxes;

private:
  platform::TMessageBoxResponder FPrevious;
};

const char* const kCatalogue =
    "[-Updates]\r\n"
    "Path=/updates/files/\r\n"
    "[db.dov]\r\n"
    "Description=New database\r\n"
    "Date=2006-07-04\r\n"
    "Size=300\r\n"
    "File0=ZezediRA.vlb\r\n"
    "[-Notes]\r\n"
    "[extra-.dov]\r\n"
    "date=2006/7/4\r\n";

TEST_F(ztFileUpdatesTest, DefaultsAfterConstruction) {
  TFileUpdater updater;
  EXPECT_EQ(updater.ErrorCode(), 0u);
  EXPECT_EQ(updater.LocalArchivePath(), "\\prog\\");
  EXPECT_EQ(updater.LocalFilesPath(), "\\prog\\");
  EXPECT_EQ(updater.LocalInfoFilename(), "");
  EXPECT_EQ(updater.Server(), "");
  EXPECT_EQ(updater.RemoteInfoFilename(), "");
  EXPECT_TRUE(updater.Updates().empty());
  EXPECT_EQ(updater.UpdateFilesPath(), "");
  EXPECT_EQ(updater.UpdateFilesServer(), "");
}

TEST_F(ztFileUpdatesTest, CheckListsTheUpdatesAndKeepsACopy) {
  Server.Serve("/updates/mobile.ini", kCatalogue);
  std::vector<int> percentages;
  // Records each percentage reported during the catalogue download.
  auto progress = [&](int64_t, int64_t, uint8_t percentage) { percentages.push_back(percentage); };
  Updater->SetOnProgress(BindCallable<void(int64_t, int64_t, uint8_t)>(progress));
  ASSERT_TRUE(Updater->CheckForUpdates());
  ASSERT_EQ(Updater->Updates().size(), 2u);
  EXPECT_EQ(Updater->Updates()[0].Name, "db.dov");
  EXPECT_EQ(Updater->Updates()[0].Values,
            (TStringList{"Description=New database", "Date=2006-07-04", "Size=300", "File0=ZezediRA.vlb"}));
  EXPECT_EQ(Updater->Updates()[1].Name, "extra-.dov");
  EXPECT_EQ(Updater->UpdateFilesPath(), "/updates/files/");
  EXPECT_EQ(Updater->UpdateFilesServer(), "");
  EXPECT_EQ(ReadHost(Device.Root() / "prog/updates.ini"), kCatalogue);
  ASSERT_FALSE(percentages.empty());
  EXPECT_EQ(percentages.back(), 100);

  // A second check starts from an empty list.
  Server.Serve("/updates/mobile.ini", "[-Updates]\r\nPath=/elsewhere/\r\n");
  // This catalogue has only the -Updates section.
  ASSERT_TRUE(Updater->CheckForUpdates());
  EXPECT_TRUE(Updater->Updates().empty());
  EXPECT_EQ(Updater->UpdateFilesPath(), "/elsewhere/");
}

TEST_F(ztFileUpdatesTest, AFailedCheckLeavesThePreviousCopy) {
  Device.Write("prog/updates.ini", "previous catalogue");
  THttpRoute cutShort{200, kCatalogue};
  cutShort.CutAfter = 40;
  // A 404 and a catalogue cut after 40 bytes each fail with their own error code, clear the list
  // and leave the earlier local copy untouched.
  for (const auto& [route, code] : {std::pair{THttpRoute{404, "none"}, 18u}, std::pair{cutShort, 12030u}}) {
    Server.Route("/updates/mobile.ini", route);
    EXPECT_FALSE(Updater->CheckForUpdates());
    EXPECT_EQ(Updater->ErrorCode(), code);
    EXPECT_TRUE(Updater->Updates().empty());
    EXPECT_EQ(ReadHost(Device.Root() / "prog/updates.ini"), "previous catalogue");
  }
  // Nothing was left beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(Device.Root() / "prog"), fs::directory_iterator()), 1);
}

TEST_F(ztFileUpdatesTest, InstallDownloadsUnpacksAndDatesTheFiles) {
  Server.Serve("/updates/mobile.ini", kCatalogue);
  TDovBuilder archive;
  archive.Entries = {{"ZezediRA.vlb", "new database"}};
  Server.Serve("/updates/files/db.dov", archive.Build());
  Server.Serve("/updates/files/extra-.dov", archive.Build());
  Device.Write("prog/ZezediRA.vlb", "old database");
  ASSERT_TRUE(Updater->CheckForUpdates());
  const size_t before = RequestCount(Server);
  // Indexes outside the two listed updates are refused before any request, as the unchanged
  // request count shows.
  EXPECT_FALSE(Updater->InstallUpdate(-1));
  EXPECT_FALSE(Updater->InstallUpdate(2));
  EXPECT_EQ(RequestCount(Server), before);

  ASSERT_TRUE(Updater->InstallUpdate(0));
  // The archive's URL joins the catalogue's Path with the section name.
  EXPECT_EQ(Server.Requests().back().RequestLine, "GET /updates/files/db.dov HTTP/1.1");
  EXPECT_EQ(ReadHost(Device.Root() / "prog/ZezediRA.vlb"), "new database");
  // The downloaded archive stays as \prog\db.dov beside the unpacked files.
  EXPECT_EQ(ReadHost(Device.Root() / "prog/db.dov"), archive.Build());
  TDateTime time = 0;
  ASSERT_TRUE(platform::GetFileLastWriteTime("\\prog\\ZezediRA.vlb", time));
  // The unpacked file takes the section's Date at midnight.
  EXPECT_EQ(FormatDateTime(time), "2006-07-04 00:00:00");

  // "2006/7/4" is no date: the file keeps the time of unpacking.
  ASSERT_TRUE(Updater->InstallUpdate(1));
  ASSERT_TRUE(platform::GetFileLastWriteTime("\\prog\\ZezediRA.vlb", time));
  // A time after 2020 shows the file kept the time of unpacking, not 2006.
  EXPECT_GT(time, EncodeDate(2020, 1, 1));
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(ztFileUpdatesTest, ArchivesComeFromTheCataloguesServerWhenItNamesOne) {
  TTestHttpServer files;
  TDovBuilder archive;
  archive.Entries = {{"a.txt", "from the file server"}};
  files.Serve("/f/a.dov", archive.Build());
  // The catalogue's Server key sends archive downloads to the second server.
  Server.Serve("/updates/mobile.ini", "[-Updates]\nServer=" + files.Host() + "\nPath=/f/\n[a.dov]\n");
  ASSERT_TRUE(Updater->CheckForUpdates());
  EXPECT_EQ(Updater->UpdateFilesServer(), files.Host());
  ASSERT_TRUE(Updater->InstallUpdate(0));
  // The catalogue server answers only the catalogue, the file server only the archive.
  EXPECT_EQ(RequestCount(Server), 1u);
  EXPECT_EQ(RequestCount(files), 1u);
  EXPECT_EQ(ReadHost(Device.Root() / "prog/a.txt"), "from the file server");
}

TEST_F(ztFileUpdatesTest, FailedInstallsKeepTheInstalledFiles) {
  Device.Write("prog/ZezediRA.vlb", "old database");
  TDovBuilder broken;
  broken.Entries = {{"ZezediRA.vlb", "new database"}};
  broken.Entries[0].WrongDigest = true;
  Server.Serve("/updates/mobile.ini",
               "[-Updates]\nPath=/u/\n[missing.dov]\n[broken.dov]\n[../escape.dov]\n[sub\\x.dov]\n");
  Server.Serve("/u/broken.dov", broken.Build());
  ASSERT_TRUE(Updater->CheckForUpdates());
  ASSERT_EQ(Updater->Updates().size(), 4u);

  // The absent archive fails with the same code as a 404 catalogue.
  EXPECT_FALSE(Updater->InstallUpdate(0));
  EXPECT_EQ(Updater->ErrorCode(), 18u);
  EXPECT_FALSE(Updater->InstallUpdate(1));
  EXPECT_EQ(Boxes, std::vector<std::string>{"Archive entry \"ZezediRA.vlb\" does not match its MD5 digest!"});
  const size_t requests = RequestCount(Server);
  // Both hostile names are refused before any request, as the unchanged count below shows.
  for (const int hostile : {2, 3}) {
    EXPECT_FALSE(Updater->InstallUpdate(hostile));
    EXPECT_EQ(Updater->ErrorCode(), platform::ERROR_UPDATE_NAME_REFUSED);
  }
  EXPECT_EQ(RequestCount(Server), requests);
  EXPECT_EQ(ReadHost(Device.Root() / "prog/ZezediRA.vlb"), "old database");
  EXPECT_FALSE(fs::exists(Device.Root() / "escape.dov"));
}

// --- A hostile server ------------------------------------------------------------

// The program folder's files, links and folders with their contents, hidden
// ones included, so that any trace of a refused update shows.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) files[name] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) files[name] = "folder";
    else files[name] = ReadHost(it->path());
  }
  return files;
}

// A repository with one update "db.dov", signed by the key the program
// trusts; each hostile case bends one thing of it.
struct TRepository {
  // Each repository makes its own key pair; it is declared before Signer, whose default reads
  // Trusted.SecretKey, so it is initialized first.
  TSigningKeyPair Trusted = MakeSigningKeyPair();
  std::string Name = "db.dov";
  TDovBuilder Archive;
  std::optional<std::string> Size;
  std::string SignedDate = "2026-01-02 03:04:05";
  // The key that signs the catalogue; none serves no signature.
  std::optional<std::string> Signer = Trusted.SecretKey;
  // Lines added to the catalogue once it is signed.
  std::string AddedAfterSigning;
  // Served in place of the archive the catalogue was made for.
  std::optional<std::string> ServedArchive;
  // Served in place of the catalogue.
  std::optional<THttpRoute> CatalogueRoute;

  TRepository() { Archive.Entries = {{"ZezediRA.vlb", "new database"}}; }

  std::string Catalogue() const {
    const std::string archive = Archive.Build();
    // The SHA-256 and, unless Size overrides it, the length are those of the builder's archive,
    // not of ServedArchive.
    return "[-Updates]\r\nPath=/u/\r\nSigned=" + SignedDate + "\r\n[" + Name + "]\r\nDate=2006-07-04\r\nSize=" +
           Size.value_or(std::to_string(archive.size())) + "\r\nSHA256=" + Sha256Hex(archive) + "\r\n";
  }

  void Publish(TTestHttpServer& server) const {
    const std::string catalogue = Catalogue();
    // The signature covers Catalogue() alone, so AddedAfterSigning changes the served text but not
    // what was signed; CatalogueRoute replaces the served catalogue altogether.
    server.Route("/updates/mobile.ini", CatalogueRoute.value_or(THttpRoute{200, catalogue + AddedAfterSigning}));
    // With no signer this call sets no signature route.
    if (Signer) server.Serve("/updates/mobile.ini.sig", SignMessage(catalogue, *Signer));
    // Name is both the catalogue section and the archive's path under /u/.
    server.Serve("/u/" + Name, ServedArchive.value_or(Archive.Build()));
  }
};

TDateTime StoredCatalogueDate() {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  // Yields 0 when the settings key or the LastCatalogue value is absent.
  return registry.OpenKeyReadOnly(kSettingsKey) && registry.ValueExists("LastCatalogue") ? registry.ReadDate("LastCatalogue")
                                                                                        : 0;
}

void StoreCatalogueDate(TDateTime date) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey(kSettingsKey, true));
  registry.WriteDate("LastCatalogue", date);
  registry.CloseKey();
}

class ztFileUpdatesHostileTest : public ztFileUpdatesTest {
protected:
  // The program's files, a file an earlier update unpacked, a link that leads
  // out of the folder, and the trusted key.
  void Install(const TRepository& repository) {
    Device.Write("prog/ZezediRA.vlb", "old database");
    Device.Write("prog/VexlorAdv.dll", "the advanced-check library");
    Device.Write("prog/notes.dov", "notes an update unpacked");
    Device.Write("prog/updates.ini", repository.Catalogue());
    // A comment line precedes the key in updates.pub.
    Device.Write("prog/updates.pub", "; the distributor's key\n" + repository.Trusted.PublicKey + "\n");
    Device.Folder("outside");
    // The link is relative to prog and leads to its sibling outside folder.
    fs::create_directory_symlink("../outside", Device.Root() / "prog/lnk");
    Updater->Client().SetDeadline(1500);
  }

  // What the user is told: the refusal's text, the extractor's box, or "installed".
  std::string Outcome() {
    // A failed check reports its error text; a successful install reports "installed"; otherwise
    // the extractor's last box, or the updater's error text when no box appeared.
    if (!Updater->CheckForUpdates()) return Utf16ToUtf8(InternetErrorText(Updater->ErrorCode()));
    if (Updater->InstallUpdate(0)) return "installed";
    return Boxes.empty() ? Utf16ToUtf8(InternetErrorText(Updater->ErrorCode())) : Boxes.back();
  }
};

TEST_F(ztFileUpdatesHostileTest, NothingAHostileServerSendsChangesTheProgramFolder) {
  // 64 KiB sent over and over, with no length header.
  THttpRoute endless{200, std::string(64 * 1024, 'x')};
  endless.SendLength = false;
  endless.Endless = true;
  // The header value exceeds any 64-bit integer; the route's own length header is off, so this one
  // is the only one.
  THttpRoute absurdLength{200, "[-Up", {"Content-Length: 99999999999999999999999"}};
  absurdLength.SendLength = false;
  // 200 one-byte pieces with 50 ms pauses take about ten seconds in all.
  THttpRoute trickle{200, std::string(200, ';')};
  trickle.TrickleDelay = std::chrono::milliseconds(50);
  // One byte of content whose directory entry claims 3,000,000 bytes.
  TDovEntry bomb{"ZezediRA.vlb", "x"};
  bomb.DeclaredSize = 3'000'000;

  struct TCase {
    const char* Name;
    std::function<void(TRepository&)> Arrange;
    std::string Message;
  };
  const std::string nameRefused = "The update's name is not a plain archive name, or it names a file of the program.";
  const std::string notSigned = "The update catalogue is not signed by a trusted key.";
  // Four cases name the update after a file already in \prog\; the rest bend the transfer, the
  // archive or the signature, and each must give its message and change nothing.
  const std::vector<TCase> cases = {
      {"program library", [](TRepository& r) { r.Name = "VexlorAdv.dll"; }, nameRefused},
      {"database", [](TRepository& r) { r.Name = "ZezediRA.vlb"; }, nameRefused},
      {"catalogue copy", [](TRepository& r) { r.Name = "updates.ini"; }, nameRefused},
      {"file of an update", [](TRepository& r) { r.Name = "notes.dov"; }, nameRefused},
      {"endless body", [&](TRepository& r) { r.CatalogueRoute = endless; },
       "The server sent more data than an update may hold."},
      {"absurd length", [&](TRepository& r) { r.CatalogueRoute = absurdLength; },
       "The server sent more data than an update may hold."},
      {"trickle past the deadline", [&](TRepository& r) { r.CatalogueRoute = trickle; },
       "The transfer took longer than an update may take."},
      {"archive beyond its size", [](TRepository& r) { r.Size = "20"; },
       "The server sent more data than an update may hold."},
      {"bomb", [&](TRepository& r) { r.Archive.Entries = {bomb}; },
       "Archive entries would unpack to more data than an archive may hold!"},
      {"trailing data", [](TRepository& r) { r.Archive.Trailing = std::string(100000, 't'); },
       "Archive data continues after the last entry!"},
      {"link in the destination", [](TRepository& r) { r.Archive.Entries = {{"lnk\\evil.txt", "evil"}}; },
       "Archive entry \"lnk\\evil.txt\" would be written through a symbolic link!"},
      {"link as the target", [](TRepository& r) { r.Archive.Entries = {{"lnk", "evil"}}; },
       "Archive entry \"lnk\" would be written through a symbolic link!"},
      {"unsigned", [](TRepository& r) { r.Signer.reset(); }, notSigned},
      {"wrong key", [](TRepository& r) { r.Signer = MakeSigningKeyPair().SecretKey; }, notSigned},
      {"tampered catalogue", [](TRepository& r) { r.AddedAfterSigning = "[evil.dov]\r\n"; }, notSigned},
      {"tampered archive",
       [](TRepository& r) {
         // A different archive is served in place of the one whose SHA-256 the catalogue carries.
         TDovBuilder other;
         other.Entries = {{"ZezediRA.vlb", "bad database"}};
         r.ServedArchive = other.Build();
       },
       "The update archive does not match its signed catalogue."},
      {"rollback", [](TRepository& r) { r.SignedDate = "2025-12-31 23:59:59"; },
       "The update catalogue is older than the one last accepted."},
  };
  // Each case starts from fresh prog and outside folders; routes set by earlier cases stay on the
  // server, and Publish overwrites the catalogue and archive routes.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRepository repository;
    c.Arrange(repository);
    fs::remove_all(Device.Root() / "prog");
    fs::remove_all(Device.Root() / "outside");
    Device.Folder("prog");
    Install(repository);
    // 2026-01-01 is before the default signed date 2026-01-02 03:04:05, so only the rollback case,
    // signed 2025-12-31, is older.
    StoreCatalogueDate(EncodeDate(2026, 1, 1));
    repository.Publish(Server);
    Boxes.clear();
    const auto before = Snapshot(Device.Root() / "prog");

    EXPECT_EQ(Outcome(), c.Message);
    EXPECT_EQ(Snapshot(Device.Root() / "prog"), before);
    // Nothing reached the folder behind the link.
    EXPECT_TRUE(fs::is_empty(Device.Root() / "outside"));
  }
}

TEST_F(ztFileUpdatesHostileTest, ASignedRepositoryInstallsAndKeepsItsDate) {
  TRepository repository;
  Install(repository);
  repository.Publish(Server);
  ASSERT_EQ(Outcome(), "installed");
  EXPECT_EQ(ReadHost(Device.Root() / "prog/ZezediRA.vlb"), "new database");
  EXPECT_EQ(ReadHost(Device.Root() / "prog/db.dov"), repository.Archive.Build());
  // Accepting stores the catalogue's Signed date; the folder then holds seven entries:
  // ZezediRA.vlb, VexlorAdv.dll, notes.dov, updates.ini, updates.pub, lnk and the downloaded
  // db.dov.
  EXPECT_EQ(FormatDateTime(StoredCatalogueDate()), "2026-01-02 03:04:05");
  // Nothing but the program's files, the update's file and its archive remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(Device.Root() / "prog"), fs::directory_iterator()), 7);

  // The same catalogue again is no rollback.
  EXPECT_TRUE(Updater->CheckForUpdates()) << Updater->ErrorCode();
}

} // namespace
} // namespace vexlor
