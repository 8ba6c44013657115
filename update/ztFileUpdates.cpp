#include "update/ztFileUpdates.h"

#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/SystemText.h"
#include "update/DOVExtract.h"

#include <cmath>
#include <cstdlib>

namespace vexlor {

namespace {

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

// An update's name becomes a file name in the program folder, so it must not
// name a folder or leave the folder.
bool IsPlainFileName(std::string_view name) {
  return IsSafeEntryName(name) && name.find_first_of("\\/") == std::string_view::npos;
}

} // namespace

std::string UpdateServer() {
  const char* value = std::getenv("VEXLOR_UPDATE_SERVER");
  return value != nullptr && *value != '\0' ? value : kUpdateServer;
}

// ---------------------------------------------------------------------------
// Catalogue text

std::vector<TIniSection> ParseIniText(std::string_view text) {
  std::vector<TIniSection> sections;
  TIniSection* current = nullptr;
  for (const std::string& rawLine : SplitLines(text)) {
    const std::string_view line = Trim(rawLine);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string name(Trim(line.substr(1, line.size() - 2)));
      current = nullptr;
      for (TIniSection& section : sections)
        if (SameText(section.Name, name)) current = &section;
      if (current == nullptr) current = &sections.emplace_back(TIniSection{name, {}});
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

bool TFileUpdater::CheckForUpdates() {
  FUpdates.clear();
  TMemoryStream catalogue;
  if (!FClient->GetFile(FServer, FRemoteInfoFilename, catalogue)) {
    FErrorCode = FClient->ErrorCode();
    return false;
  }
  // Only a complete download gets here, and it replaces the copy in one step.
  platform::WriteFileAtomically(FLocalInfoFilename, catalogue.View());
  ReadCatalogue(catalogue.View());
  return true;
}

void TFileUpdater::ReadCatalogue(std::string_view text) {
  const std::vector<TIniSection> sections = ParseIniText(text);
  FUpdateFilesServer = IniValue(sections, "-Updates", "Server", FUpdateFilesServer);
  FUpdateFilesPath = IniValue(sections, "-Updates", "Path", FUpdateFilesPath);
  for (const TIniSection& section : sections)
    if (!section.Name.starts_with('-')) FUpdates.push_back({section.Name, section.Lines});
}

// The catalogue may send the archives to another host; without one they come
// from the catalogue's own server.
std::string TFileUpdater::ArchiveHost() const { return FUpdateFilesServer.empty() ? FServer : FUpdateFilesServer; }

bool TFileUpdater::InstallUpdate(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= FUpdates.size()) return false;
  const TUpdateSection& update = FUpdates[static_cast<size_t>(Index)];
  if (!IsPlainFileName(update.Name)) {
    FErrorCode = platform::ERROR_INVALID_NAME;
    return false;
  }
  TMemoryStream archive;
  if (!FClient->GetFile(ArchiveHost(), FUpdateFilesPath + update.Name, archive)) {
    FErrorCode = FClient->ErrorCode();
    return false;
  }
  const std::string archiveName = FLocalArchivePath + update.Name;
  platform::WriteFileAtomically(archiveName, archive.View());
  TDateTime fileDate = 0;
  if (!TryCatalogueDate(ValueOfKey(update.Values, "Date"), fileDate)) fileDate = 0;
  return DOVExtract(Utf8ToUtf16(archiveName), Utf8ToUtf16(FLocalFilesPath), fileDate);
}

} // namespace vexlor
