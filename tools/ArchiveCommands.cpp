#include "tools/ArchiveCommands.h"

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/StringList.h"
#include "core/Strings.h"
#include "core/Unicode.h"
#include "crypto/MD5.h"
#include "platform/FileSystem.h"
#include "update/DOVExtract.h"
#include "update/UpdateSignature.h"
#include "update/ztFileUpdates.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>

namespace vexlor::tools {
namespace {

namespace fs = std::filesystem;

// Archives and catalogues are served from REPO_DIR/updates/ unless the
// catalogue's "Path" says otherwise.
const char* const kDefaultFilesPath = "/updates/";

struct TPackedFile {
  std::string Name;
  std::string Content;
};

void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The entry name of a file: its path below Base with "\" between folders,
// or its own name without a base.
std::string EntryName(const fs::path& file, const std::optional<std::string>& base) {
  if (!base) return file.filename().string();
  const fs::path relative = fs::absolute(file).lexically_normal().lexically_relative(fs::absolute(*base).lexically_normal());
  std::string name;
  for (const auto& part : relative) name += (name.empty() ? "" : "\\") + part.string();
  if (!IsSafeEntryName(name)) throw TUsageError{file.string() + " is not inside " + *base};
  return name;
}

std::vector<TPackedFile> ReadFiles(const std::vector<std::string>& paths, const std::optional<std::string>& base) {
  std::vector<TPackedFile> files;
  for (const std::string& path : paths) {
    std::string content = ReadHostFile(path);
    if (content.size() > std::numeric_limits<uint32_t>::max()) throw Exception(path + " is larger than 4 GiB");
    files.push_back({EntryName(path, base), std::move(content)});
  }
  return files;
}

std::string PackedNames(const std::vector<TPackedFile>& files) {
  std::string names;
  for (const auto& file : files) names += (names.empty() ? "" : ", ") + file.Name;
  return names;
}

std::string Compress(const std::string& data) {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw Exception("cannot start compression");
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw Exception("compression failed");
  return out;
}

TMD5Digest Digest(const std::string& content) {
  TMD5Context context;
  MD5ContextInit(context);
  MD5ContextAdd(context, content.data(), static_cast<uint32_t>(content.size()));
  TMD5Digest digest;
  MD5ContextFinal(context, digest);
  return digest;
}

// Version 2, three fields per entry: name, size, MD5.
std::string BuildArchive(const std::vector<TPackedFile>& files) {
  std::string out(kDOVMagic, sizeof kDOVMagic);
  Put32(out, kDOVVersion);
  Put32(out, 3);
  Put32(out, static_cast<uint32_t>(files.size()));
  std::string contents;
  for (const TPackedFile& file : files) {
    Put32(out, kDOVFieldName);
    Put32(out, static_cast<uint32_t>(file.Name.size()));
    out += file.Name;
    Put32(out, kDOVFieldSize);
    Put32(out, 4);
    Put32(out, static_cast<uint32_t>(file.Content.size()));
    const TMD5Digest digest = Digest(file.Content);
    Put32(out, kDOVFieldDigest);
    Put32(out, 16);
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    contents += file.Content;
  }
  if (contents.size() > std::numeric_limits<uInt>::max()) throw Exception("the files are too large for one archive");
  return out + Compress(contents);
}

void WriteHostFile(const fs::path& path, const std::string& content) {
  fs::create_directories(fs::absolute(path).parent_path());
  platform::WriteFileAtomically(DevicePathOfHost(path.string()), content);
}

TDateTime DateOption(const std::string& text) {
  TDateTime date = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !TryCatalogueDate(text, date))
    throw TUsageError{"not a date (yyyy-mm-dd): " + text};
  return date;
}

// --- Catalogue editing ---------------------------------------------------------

std::string_view Trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

bool IsSectionLine(std::string_view line, std::string_view* name = nullptr) {
  line = Trimmed(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  if (name != nullptr) *name = Trimmed(line.substr(1, line.size() - 2));
  return true;
}

// The catalogue's lines with the section Name replaced by Section (or
// Section added at the end); comments and other sections stay as they are.
TStringList WithSection(const TStringList& lines, const std::string& name, const TStringList& section) {
  TStringList result;
  bool replaced = false;
  for (size_t i = 0; i < lines.size();) {
    std::string_view current;
    if (IsSectionLine(lines[i], &current) && SameText(current, name)) {
      if (!replaced) result.insert(result.end(), section.begin(), section.end());
      replaced = true;
      for (++i; i < lines.size() && !IsSectionLine(lines[i]); ++i) {}
      continue;
    }
    result.push_back(lines[i++]);
  }
  if (!replaced) result.insert(result.end(), section.begin(), section.end());
  return result;
}

// The catalogue's lines with Key of section Name set to Value: the key's line
// replaced where the section has one, otherwise added at the section's end.
TStringList WithValue(const TStringList& lines, std::string_view name, std::string_view key, const std::string& value) {
  TStringList result;
  bool inSection = false, done = false;
  const std::string line = std::string(key) + "=" + value;
  for (const std::string& current : lines) {
    std::string_view section;
    if (IsSectionLine(current, &section)) {
      if (inSection && !done) {
        result.push_back(line);
        done = true;
      }
      inSection = SameText(section, name);
    } else if (inSection && !done) {
      const std::string_view text = Trimmed(current);
      const size_t equals = text.find('=');
      if (equals != std::string_view::npos && SameText(Trimmed(text.substr(0, equals)), key)) {
        result.push_back(line);
        done = true;
        continue;
      }
    }
    result.push_back(current);
  }
  if (inSection && !done) result.push_back(line);
  return result;
}

// The catalogue's "Path" (none: the served root), which must name a folder
// below the served root.
std::string FilesPath(const std::string& catalogue) {
  const std::string path = IniValue(ParseIniText(catalogue), "-Updates", "Path", "/");
  const std::string inner = path.size() >= 2 ? path.substr(1, path.size() - 2) : std::string();
  if (!path.starts_with('/') || !path.ends_with('/') || (!inner.empty() && !IsSafeEntryName(inner)))
    throw Exception("the catalogue's \"Path\" is not a folder below the served root: " + path);
  return path;
}

fs::path CataloguePath(const fs::path& repo) { return repo / "updates" / "mobile.ini"; }

// Dates the catalogue, gives every update whose archive the repository holds
// the SHA-256 of that archive, and writes the catalogue and its signature.
void WriteSignedCatalogue(const fs::path& repo, const std::string& catalogue, const std::string& secretKeyFile) {
  const std::string secretKey = ReadHostFile(secretKeyFile);
  TStringList lines = SplitLines(catalogue);
  const std::string filesPath = FilesPath(catalogue);
  for (const TIniSection& section : ParseIniText(catalogue)) {
    const fs::path archive = repo / filesPath.substr(1) / section.Name;
    if (section.Name.starts_with('-') || !fs::is_regular_file(archive)) continue;
    lines = WithValue(lines, section.Name, "SHA256", Sha256Hex(ReadHostFile(archive.string())));
  }
  lines = WithValue(lines, "-Updates", "Signed", FormatDateTime(Now()));
  const std::string signedCatalogue = JoinLines(lines);
  WriteHostFile(CataloguePath(repo), signedCatalogue);
  WriteHostFile(CataloguePath(repo).string() + kSignatureSuffix, SignMessage(signedCatalogue, secretKey));
}

} // namespace

int DovPack(TArguments& args) {
  const std::optional<std::string> base = args.Value("--dir");
  const auto params = args.Positional(2, std::numeric_limits<size_t>::max());
  const std::vector<std::string> files(params.begin() + 1, params.end());
  WriteHostFile(params[0], BuildArchive(ReadFiles(files, base)));
  return 0;
}

int DovList(TArguments& args) {
  const auto params = args.Positional(1, 1);
  const TDOVDirectory directory = ReadDOVDirectory(DevicePathOfHost(params[0]));
  for (const TExtractFileRec& entry : directory.Entries)
    std::cout << entry.FileName << "\t" << entry.Size << "\t" << (entry.HasDigest ? DigestToHex(entry.Digest) : "-") << "\n";
  return 0;
}

int DovExtract(TArguments& args) {
  const std::optional<std::string> date = args.Value("--date");
  const auto params = args.Positional(2, 2);
  std::string dest = DevicePathOfHost(params[1]);
  if (!dest.ends_with('\\')) dest += '\\';
  const TDateTime fileDate = date ? DateOption(*date) : 0;
  return DOVExtract(Utf8ToUtf16(DevicePathOfHost(params[0])), Utf8ToUtf16(dest), fileDate) ? 0 : 1;
}

int RepoAdd(TArguments& args) {
  const std::optional<std::string> description = args.Value("--description");
  const std::optional<std::string> date = args.Value("--date");
  const std::optional<std::string> file0 = args.Value("--file0");
  const std::optional<std::string> base = args.Value("--dir");
  const std::optional<std::string> secretKey = args.Value("--sign");
  const auto params = args.Positional(3, std::numeric_limits<size_t>::max());
  if (!description || !date || !file0) throw TUsageError{"repo add needs --description, --date and --file0"};
  DateOption(*date);
  const fs::path repo = params[0];
  const std::string& name = params[1];
  if (!IsSafeEntryName(name) || name.find_first_of("\\/") != std::string::npos || name.starts_with('-') ||
      name.starts_with('.') || !LowerCase(name).ends_with(".dov"))
    throw TUsageError{"an update name is a plain file name ending in \".dov\", not starting with \"-\" or \".\": " + name};

  const fs::path cataloguePath = CataloguePath(repo);
  std::string catalogue = fs::exists(cataloguePath) ? ReadHostFile(cataloguePath.string())
                                                    : std::string("[-Updates]\r\nPath=") + kDefaultFilesPath + "\r\n";
  const std::vector<TPackedFile> files = ReadFiles({params.begin() + 2, params.end()}, base);
  // A program folder tells by File0's date whether it has the update; a name
  // that is not packed would have every client install it again and again.
  if (std::none_of(files.begin(), files.end(), [&](const TPackedFile& file) { return SameText(file.Name, *file0); }))
    throw TUsageError{"--file0 " + *file0 + " is not among the packed files (" + PackedNames(files) + ")"};
  const std::string archive = BuildArchive(files);
  const TStringList section = {"[" + name + "]", "Description=" + *description, "Date=" + *date,
                               "Size=" + std::to_string(archive.size()), "File0=" + *file0};
  // The archive goes in first, so that the catalogue never names a file the server lacks.
  WriteHostFile(repo / FilesPath(catalogue).substr(1) / name, archive);
  catalogue = JoinLines(WithSection(SplitLines(catalogue), name, section));
  if (secretKey) WriteSignedCatalogue(repo, catalogue, *secretKey);
  else WriteHostFile(cataloguePath, catalogue);
  return 0;
}

int RepoSign(TArguments& args) {
  const auto params = args.Positional(2, 2);
  const fs::path repo = params[0];
  if (!fs::is_regular_file(CataloguePath(repo))) throw Exception("no catalogue to sign: " + CataloguePath(repo).string());
  WriteSignedCatalogue(repo, ReadHostFile(CataloguePath(repo).string()), params[1]);
  return 0;
}

int RepoKeygen(TArguments& args) {
  const auto params = args.Positional(2, 2);
  const TSigningKeyPair pair = MakeSigningKeyPair();
  WriteHostFile(params[0], pair.SecretKey + "\n");
  fs::permissions(params[0], fs::perms::owner_read | fs::perms::owner_write);
  WriteHostFile(params[1], pair.PublicKey + "\n");
  return 0;
}

} // namespace vexlor::tools
