#include "update/ztFileUpdates.h"

#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/SystemText.h"
#include "platform/FileReplace.h"
#include "update/DOVExtract.h"
#include "update/UpdateSignature.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace vexlor {

namespace {

// The client's code for a file the server does not have.
constexpr uint32_t kFileNotFound = 18;

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of Key in a section's lines, "" when absent.
std::string ValueOfKey(const TStringList& lines, std::string_view key) {
  const int index = IndexOfName(lines, key);
  return index < 0 ? std::string() : ValueOf(lines[static_cast<size_t>(index)]);
}

// The catalogue is at most 1 MiB, its signature a line of text.
constexpr int64_t kMaxCatalogueBytes = int64_t{1} << 20;
constexpr int64_t kMaxSignatureBytes = 4096;
// An archive is at most the "Size" its section declares, and never more than 64 MiB.
constexpr int64_t kMaxArchiveBytes = int64_t{64} << 20;
// The settings value that keeps the date of the last signed catalogue accepted.
constexpr const char* kLastCatalogueValue = "LastCatalogue";

// An update's name becomes the name its archive is kept under in the program
// folder: a plain ".dov" file name, neither a folder, nor outside the folder,
// nor hidden (staging files are), nor any of the program's own files.
bool IsArchiveName(std::string_view name) {
  return IsSafeEntryName(name) && name.find_first_of("\\/") == std::string_view::npos && !name.starts_with('.') &&
         name.size() > 4 && SameText(name.substr(name.size() - 4), ".dov");
}

// Whether Path holds something other than an archive kept by an earlier
// update: a folder, or a file an update unpacked.
bool HoldsForeignFile(const std::string& path) {
  if (platform::GetFileAttributes(path) == platform::INVALID_FILE_ATTRIBUTES) return false;
  platform::TFile file(path, platform::TFileMode::fmOpenRead);
  char magic[sizeof kDOVMagic] = {};
  return !file.IsOpen() || file.Read(magic, sizeof magic) != sizeof magic ||
         std::memcmp(magic, kDOVMagic, sizeof magic) != 0;
}

// The most bytes an update's archive may have: its declared "Size" when that
// is a number, at most the fixed cap.
int64_t ArchiveCap(const TStringList& values) {
  const std::string size = ValueOfKey(values, "Size");
  if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos)
    return kMaxArchiveBytes;
  return std::min<int64_t>(std::stoll(size), kMaxArchiveBytes);
}

// The trusted keys of the program folder, or nothing when it holds none.
std::optional<std::string> TrustedKeys() {
  const std::string path = platform::ProgramFolder() + kTrustedKeysName;
  if (!platform::FileExists(path)) return std::nullopt;
  const std::vector<uint8_t> keys = platform::ReadWholeFile(path);
  return std::string(keys.begin(), keys.end());
}

// A catalogue's "Signed" date, "yyyy-mm-dd hh:nn:ss".
bool TrySignedDate(std::string_view value, TDateTime& date) {
  int32_t hour = 0, minute = 0, second = 0;
  if (value.size() != 19 || value[10] != ' ' || value[13] != ':' || value[16] != ':') return false;
  if (!TryCatalogueDate(value.substr(0, 10), date) || !TryStrToInt(value.substr(11, 2), hour) ||
      !TryStrToInt(value.substr(14, 2), minute) || !TryStrToInt(value.substr(17, 2), second))
    return false;
  if (hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) return false;
  date += EncodeTime(hour, minute, second, 0);
  return true;
}

TDateTime LastCatalogueDate(const std::string& settingsFile) {
  TRegistry registry(settingsFile);
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(kSettingsKey) || !registry.ValueExists(kLastCatalogueValue)) return 0;
  return registry.ReadDate(kLastCatalogueValue);
}

void StoreLastCatalogueDate(const std::string& settingsFile, TDateTime date) {
  TRegistry registry(settingsFile);
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(kSettingsKey, true)) throw ERegistryException("Cannot keep the date of the update catalogue");
  registry.WriteDate(kLastCatalogueValue, date);
  registry.CloseKey();
}

// A downloaded archive under a name of the updater's own until it was
// verified; removed unless it is kept under the update's name.
class TStagedArchive {
public:
  explicit TStagedArchive(const std::string& folder)
      : FPath(platform::TemporaryNameBeside(folder + "update.dov", "download")) {}
  ~TStagedArchive() {
    if (!FPath.empty()) platform::DeleteFile(FPath);
  }
  TStagedArchive(const TStagedArchive&) = delete;
  TStagedArchive& operator=(const TStagedArchive&) = delete;

  const std::string& Path() const { return FPath; }
  void KeepAs(const std::string& name) {
    if (!platform::MoveFileReplacing(FPath, name))
      throw EInOutError("Cannot replace file \"" + name + "\". " + std::strerror(errno));
    FPath.clear();
  }

private:
  std::string FPath;
};

} // namespace

std::string UpdateServer() {
  const char* value = std::getenv("VEXLOR_UPDATE_SERVER");
  return value != nullptr && *value != '\0' ? value : kUpdateServer;
}

// ---------------------------------------------------------------------------
// Catalogue text

std::vector<TIniSection> ParseIniText(std::string_view text) {
  std::vector<TIniSection> sections;
  // Section names folded to lower case, to their index: finding a section
  // takes the same time however many there are.
  std::unordered_map<std::string, size_t> indexOf;
  TIniSection* current = nullptr;
  for (const std::string& rawLine : SplitLines(text)) {
    const std::string_view line = Trim(rawLine);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string name(Trim(line.substr(1, line.size() - 2)));
      const auto [found, added] = indexOf.try_emplace(LowerCase(name), sections.size());
      if (added) sections.push_back(TIniSection{name, {}});
      current = &sections[found->second];
      continue;
    }
    if (current == nullptr) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) current->Lines.emplace_back(line);
    else current->Lines.push_back(std::string(Trim(line.substr(0, equals))) + "=" + std::string(Trim(line.substr(equals + 1))));
  }
  return sections;
}

std::string IniValue(const std::vector<TIniSection>& sections, std::string_view section, std::string_view key,
                     const std::string& defaultValue) {
  for (const TIniSection& candidate : sections) {
    if (!SameText(candidate.Name, section)) continue;
    const int index = IndexOfName(candidate.Lines, key);
    return index < 0 ? defaultValue : ValueOf(candidate.Lines[static_cast<size_t>(index)]);
  }
  return defaultValue;
}

// ---------------------------------------------------------------------------
// Dates and newness

bool TryCatalogueDate(std::string_view value, TDateTime& date) {
  // Characters past the end read as nothing, as when copying a substring.
  auto part = [&](size_t first, size_t count) { return first < value.size() ? value.substr(first, count) : std::string_view(); };
  int32_t year = 0, month = 0, day = 0;
  if (!TryStrToInt(part(0, 4), year) || !TryStrToInt(part(5, 2), month) || !TryStrToInt(part(8, 2), day)) return false;
  try {
    date = EncodeDate(year, month, day);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

bool IsUpdateOffered(const TStringList& values, std::string_view programFolder) {
  const std::string file0 = ValueOfKey(values, "File0");
  if (file0.empty()) return true;
  const std::string path = std::string(programFolder) + file0;
  TDateTime fileTime = 0, updateDate = 0;
  if (!platform::FileExists(path) || !platform::GetFileLastWriteTime(path, fileTime)) return true;
  if (!TryCatalogueDate(ValueOfKey(values, "Date"), updateDate)) return true;
  return std::floor(fileTime) < updateDate;
}

// ---------------------------------------------------------------------------
// TFileUpdater

TFileUpdater::TFileUpdater()
    : FLocalArchivePath(platform::ProgramFolder()), FLocalFilesPath(platform::ProgramFolder()),
      FClient(std::make_unique<TztInternetHTTP>()) {
  FClient->SetOnProgress(Bind<&TFileUpdater::Progress>(this));
}

TFileUpdater::~TFileUpdater() = default;

void TFileUpdater::Progress(int64_t currentBytes, int64_t totalBytes, uint8_t percentage) {
  if (FOnProgress) FOnProgress(currentBytes, totalBytes, percentage);
}

bool TFileUpdater::Fail(uint32_t code) {
  FErrorCode = code;
  return false;
}

bool TFileUpdater::Download(const std::string& host, const std::string& path, int64_t maxBytes, TMemoryStream& dest) {
  FClient->SetMaxBytes(maxBytes);
  return FClient->GetFile(host, path, dest) ? true : Fail(FClient->ErrorCode());
}

bool TFileUpdater::CheckForUpdates() {
  FUpdates.clear();
  TMemoryStream catalogue;
  if (!Download(FServer, FRemoteInfoFilename, kMaxCatalogueBytes, catalogue)) return false;
  const std::vector<TIniSection> sections = ParseIniText(catalogue.View());
  const std::optional<std::string> keys = TrustedKeys();
  FSigned = keys.has_value();
  TDateTime signedDate = 0;
  if (FSigned && !CheckSignature(*keys, catalogue.View(), sections, signedDate)) return false;
  // Only a complete, accepted download gets here, and it replaces the copy in one step.
  platform::WriteFileAtomically(FLocalInfoFilename, catalogue.View());
  if (FSigned) StoreLastCatalogueDate(FSettingsFilename, signedDate);
  ReadCatalogue(sections);
  return true;
}

// The catalogue's signature must be one of a trusted key, and its date no
// older than that of the catalogue accepted last, so that an old catalogue
// (with the old archives it vouches for) cannot be brought back.
bool TFileUpdater::CheckSignature(const std::string& keys, std::string_view catalogue,
                                  const std::vector<TIniSection>& sections, TDateTime& signedDate) {
  TMemoryStream signature;
  if (!Download(FServer, FRemoteInfoFilename + kSignatureSuffix, kMaxSignatureBytes, signature)) {
    if (FErrorCode == kFileNotFound) FErrorCode = platform::ERROR_UPDATE_NOT_SIGNED;
    return false;
  }
  if (!IsSignedByOneOf(catalogue, signature.View(), keys) ||
      !TrySignedDate(IniValue(sections, "-Updates", "Signed", ""), signedDate))
    return Fail(platform::ERROR_UPDATE_NOT_SIGNED);
  if (signedDate < LastCatalogueDate(FSettingsFilename)) return Fail(platform::ERROR_UPDATE_ROLLBACK);
  return true;
}

// With trusted keys every archive must match the digest its signed section
// gives; without, a digest the catalogue gives is checked all the same.
bool TFileUpdater::MatchesDigest(const TStringList& values, std::string_view archive) const {
  const std::string digest = ValueOfKey(values, "SHA256");
  if (digest.empty()) return !FSigned;
  return SameText(digest, Sha256Hex(archive));
}

void TFileUpdater::ReadCatalogue(const std::vector<TIniSection>& sections) {
  FUpdateFilesServer = IniValue(sections, "-Updates", "Server", FUpdateFilesServer);
  FUpdateFilesPath = IniValue(sections, "-Updates", "Path", FUpdateFilesPath);
  for (const TIniSection& section : sections)
    if (!section.Name.starts_with('-')) FUpdates.push_back({section.Name, section.Lines});
}

// The catalogue may send the archives to another host; without one they come
// from the catalogue's own server.
std::string TFileUpdater::ArchiveHost() const { return FUpdateFilesServer.empty() ? FServer : FUpdateFilesServer; }

// Nothing the server sends reaches a file of the program folder but through
// an archive that passed every check: the download goes to a staging file of
// the updater's own and takes the update's name only once it was unpacked.
bool TFileUpdater::InstallUpdate(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= FUpdates.size()) return false;
  const TUpdateSection& update = FUpdates[static_cast<size_t>(Index)];
  const std::string archiveName = FLocalArchivePath + update.Name;
  if (!IsArchiveName(update.Name) || HoldsForeignFile(archiveName)) return Fail(platform::ERROR_UPDATE_NAME_REFUSED);
  TMemoryStream archive;
  if (!Download(ArchiveHost(), FUpdateFilesPath + update.Name, ArchiveCap(update.Values), archive)) return false;
  if (!MatchesDigest(update.Values, archive.View())) return Fail(platform::ERROR_UPDATE_ARCHIVE_MISMATCH);
  TStagedArchive staged(FLocalArchivePath);
  platform::WriteFileAtomically(staged.Path(), archive.View());
  TDateTime fileDate = 0;
  if (!TryCatalogueDate(ValueOfKey(update.Values, "Date"), fileDate)) fileDate = 0;
  if (!DOVExtract(Utf8ToUtf16(staged.Path()), Utf8ToUtf16(FLocalFilesPath), fileDate)) return false;
  staged.KeepAs(archiveName);
  return true;
}

} // namespace vexlor
