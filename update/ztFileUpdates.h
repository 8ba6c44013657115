#pragma once

// The update catalogue: an INI text on the update server listing updates,
// each a DOV archive that is downloaded into the program folder and unpacked
// there.

#include "core/DateTime.h"
#include "core/StringList.h"
#include "settings/TRegistry.h"
#include "update/ztWinINet.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// The host the program fetches its updates from unless VEXLOR_UPDATE_SERVER names another.
inline constexpr const char* kUpdateServer = "updates.vexlor.example";
// Where the catalogue lies on the server, and the name of its local copy.
inline constexpr const char* kRemoteInfoFilename = "/updates/mobile.ini";
inline constexpr const char* kLocalInfoName = "updates.ini";

// kUpdateServer, or the value of VEXLOR_UPDATE_SERVER when that is set and not empty.
std::string UpdateServer();

// One update of the catalogue: its section name (the archive's file name)
// and the section's "key=value" lines.
struct TUpdateSection {
  std::string Name;
  TStringList Values;
};

// One section of an INI text: its name and its lines.
struct TIniSection {
  std::string Name;
  TStringList Lines;
};

class TFileUpdater {
public:
  TFileUpdater();
  ~TFileUpdater();
  TFileUpdater(const TFileUpdater&) = delete;
  TFileUpdater& operator=(const TFileUpdater&) = delete;

  // 0, or the code of the last failed download.
  uint32_t ErrorCode() const { return FErrorCode; }
  // Device folder (ending in "\") that receives downloaded archives; the program folder by default.
  const std::string& LocalArchivePath() const { return FLocalArchivePath; }
  void SetLocalArchivePath(const std::string& value) { FLocalArchivePath = value; }
  // Device folder the archives are unpacked into; the program folder by default.
  const std::string& LocalFilesPath() const { return FLocalFilesPath; }
  void SetLocalFilesPath(const std::string& value) { FLocalFilesPath = value; }
  // Device path of the local copy of the catalogue.
  const std::string& LocalInfoFilename() const { return FLocalInfoFilename; }
  void SetLocalInfoFilename(const std::string& value) { FLocalInfoFilename = value; }
  const TInternetProgress& OnProgress() const { return FOnProgress; }
  void SetOnProgress(const TInternetProgress& value) { FOnProgress = value; }
  // Device path of the settings store that keeps the date of the last signed
  // catalogue accepted; the program's own ("reg.xml" in the device root) by default.
  const std::string& SettingsFilename() const { return FSettingsFilename; }
  void SetSettingsFilename(const std::string& value) { FSettingsFilename = value; }
  // Path of the catalogue on the server.
  const std::string& RemoteInfoFilename() const { return FRemoteInfoFilename; }
  void SetRemoteInfoFilename(const std::string& value) { FRemoteInfoFilename = value; }
  // Host (or "host:port") of the update server.
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& value) { FServer = value; }
  // The updates of the last successful CheckForUpdates, in catalogue order.
  const std::vector<TUpdateSection>& Updates() const { return FUpdates; }
  // From the catalogue's "-Updates" section: the archives' path prefix and host.
  const std::string& UpdateFilesPath() const { return FUpdateFilesPath; }
  const std::string& UpdateFilesServer() const { return FUpdateFilesServer; }
  // The HTTP client all transfers go through.
  TztInternetHTTP& Client() { return *FClient; }

  // Downloads the catalogue (at most 1 MiB), replaces the local copy with it
  // and lists its updates. When the program folder holds trusted keys
  // ("updates.pub"), the catalogue counts only with a valid signature by one
  // of them and a "Signed" date no older than the last one accepted, which
  // the settings store keeps. False with ErrorCode set when the download
  // fails or the catalogue is refused, in which case the local copy stays as
  // it was. Writing the copy or the date may raise.
  bool CheckForUpdates();
  // Downloads update Index (at most its "Size", at most 64 MiB) and unpacks
  // it into LocalFilesPath, dated by its "Date"; the archive is kept in
  // LocalArchivePath under the update's name once it was unpacked. False for
  // an index out of range, a name that is no plain ".dov" name or that names
  // another file (ErrorCode set), a failed download (ErrorCode set), an
  // archive that does not match its "SHA256" (required with trusted keys) or
  // a refused archive; file and decompression errors raise.
  bool InstallUpdate(int32_t Index);

private:
  void Progress(int64_t currentBytes, int64_t totalBytes, uint8_t percentage);
  bool Fail(uint32_t code);
  bool Download(const std::string& host, const std::string& path, int64_t maxBytes, TMemoryStream& dest);
  bool CheckSignature(const std::string& keys, std::string_view catalogue, const std::vector<TIniSection>& sections,
                      TDateTime& signedDate);
  bool MatchesDigest(const TStringList& values, std::string_view archive) const;
  void ReadCatalogue(const std::vector<TIniSection>& sections);
  std::string ArchiveHost() const;

  uint32_t FErrorCode = 0;
  std::string FLocalArchivePath;
  std::string FLocalFilesPath;
  std::string FLocalInfoFilename;
  TInternetProgress FOnProgress;
  std::string FRemoteInfoFilename;
  std::string FSettingsFilename = kSettingsFile;
  std::string FServer;
  std::vector<TUpdateSection> FUpdates;
  std::unique_ptr<TztInternetHTTP> FClient;
  std::string FUpdateFilesPath;
  std::string FUpdateFilesServer;
  // Whether the last catalogue had to be signed: trusted keys were installed.
  bool FSigned = false;
};

// --- Catalogue text ---------------------------------------------------------------

// Sections in file order with their "key=value" lines. Lines are trimmed;
// ";" starts a comment; lines before the first section are dropped; a
// section named twice gathers the lines of both under its first place.
std::vector<TIniSection> ParseIniText(std::string_view text);
// The value of Key in Section (names compared without regard to A-Z case),
// or Default when either is absent.
std::string IniValue(const std::vector<TIniSection>& sections, std::string_view section, std::string_view key,
                     const std::string& defaultValue);

// --- Dates and newness ------------------------------------------------------------

// The date of a catalogue "Date": characters 1-4, 6-7 and 9-10 read as
// decimal year, month and day (the separators are not looked at). False for
// a value too short, not numeric there, or no calendar date.
bool TryCatalogueDate(std::string_view value, TDateTime& date);

// Whether an update is offered to the user: always, unless its "File0" names
// a file in ProgramFolder whose day of last change is on or after the
// update's "Date". Any doubt (no "File0", no such file, a "Date" that is no
// date) offers it.
bool IsUpdateOffered(const TStringList& values, std::string_view programFolder);

} // namespace vexlor
