#include "update/DOVExtract.h"

#include "core/Unicode.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vexlor {

using namespace platform;

namespace {

constexpr size_t kInputBlock = 64 * 1024;
constexpr size_t kCopyPiece = 1024;
// An archive's entries together unpack to at most 256 MiB, and to at most
// 100 times the archive's size plus 1 MiB: far above what real data
// compresses to, far below what a crafted stream can expand to (about 1000x).
constexpr uint64_t kMaxUnpackedBytes = uint64_t{256} << 20;
constexpr uint64_t kMaxUnpackRatio = 100;
constexpr uint64_t kUnpackAllowance = uint64_t{1} << 20;
// Every tagged field takes at least its tag and its length.
constexpr uint64_t kMinFieldBytes = 8;

const char* const kReadError = "Stream read error";

// ---------------------------------------------------------------------------
// Reading the archive file

class TArchiveReader {
public:
  explicit TArchiveReader(std::string_view path) : FPath(path), FFile(path, TFileMode::fmOpenRead) {
    if (!FFile.IsOpen())
      throw EFOpenError("Cannot open file \"" + FPath + "\". " + std::strerror(FFile.LastError()));
    FSize = FFile.Size();
  }

  int64_t Size() const { return FSize; }
  int64_t Position() const { return FPosition; }
  int64_t Remaining() const { return FSize - FPosition; }

  // Up to Count bytes; 0 at the end.
  size_t ReadSome(void* buffer, size_t count) {
    const int64_t result = FFile.Read(buffer, static_cast<int64_t>(count));
    if (result < 0)
      throw EInOutError("Cannot read file \"" + FPath + "\". " + std::strerror(FFile.LastError()));
    FPosition += result;
    return static_cast<size_t>(result);
  }

  void ReadExact(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      const size_t got = ReadSome(bytes, count);
      if (got == 0) throw EReadError(kReadError);
      bytes += got;
      count -= got;
    }
  }

  uint32_t ReadUInt32() {
    uint8_t bytes[4];
    ReadExact(bytes, sizeof bytes);
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }

  void Skip(uint64_t count) {
    uint8_t buffer[4096];
    while (count > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer));
      ReadExact(buffer, piece);
      count -= piece;
    }
  }

private:
  std::string FPath;
  TFile FFile;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// Refuses Count items of ItemBytes each that the rest of the file cannot
// hold, before anything is allocated for them. Divides rather than
// multiplies, so that no product can wrap round.
void RequireRemaining(const TArchiveReader& reader, uint64_t count, uint64_t itemBytes = 1) {
  const auto remaining = static_cast<uint64_t>(std::max<int64_t>(reader.Remaining(), 0));
  if (count > 0 && (itemBytes > remaining || count > remaining / itemBytes)) throw EReadError(kReadError);
}

void ReadField(TArchiveReader& reader, TExtractFileRec& entry) {
  const uint32_t tag = reader.ReadUInt32();
  const uint32_t length = reader.ReadUInt32();
  switch (tag) {
  case kDOVFieldName:
    RequireRemaining(reader, length);
    entry.FileName.resize(length);
    reader.ReadExact(entry.FileName.data(), length);
    break;
  // Size and digest have fixed widths whatever length the field names.
  case kDOVFieldSize: entry.Size = reader.ReadUInt32(); break;
  case kDOVFieldDigest:
    reader.ReadExact(entry.Digest.data(), entry.Digest.size());
    entry.HasDigest = true;
    break;
  default:
    RequireRemaining(reader, length);
    reader.Skip(length);
    break;
  }
}

TDOVDirectory ReadDirectory(TArchiveReader& reader) {
  if (reader.Size() < 12) throw EDOVFormatError("No valid archive!");
  char magic[4];
  reader.ReadExact(magic, sizeof magic);
  if (std::memcmp(magic, kDOVMagic, sizeof magic) != 0) throw EDOVFormatError("File is not a valid DOV archive!");
  TDOVDirectory directory;
  directory.Version = reader.ReadUInt32();
  if (directory.Version > kDOVVersion)
    throw EDOVFormatError("Version " + std::to_string(directory.Version) + " not known!");
  directory.FieldCount = reader.ReadUInt32();
  if (directory.FieldCount < 3) throw EDOVFormatError("Unknown directory format!");
  const uint32_t count = reader.ReadUInt32();
  const uint64_t entryBytes = directory.FieldCount * kMinFieldBytes;
  RequireRemaining(reader, count, entryBytes);
  directory.Entries.resize(count);
  for (TExtractFileRec& entry : directory.Entries)
    for (uint32_t field = 0; field < directory.FieldCount; ++field) ReadField(reader, entry);
  directory.DataOffset = reader.Position();
  return directory;
}

// A refusal shown to the user; extraction ends with false.
struct TRefusal {
  std::string Message;
};

// ---------------------------------------------------------------------------
// Decompression

std::string ZlibErrorName(int code) {
  switch (code) {
  case Z_ERRNO: return "Z_ERRNO";
  case Z_STREAM_ERROR: return "Z_STREAM_ERROR";
  case Z_DATA_ERROR: return "Z_DATA_ERROR";
  case Z_MEM_ERROR: return "Z_MEM_ERROR";
  case Z_BUF_ERROR: return "Z_BUF_ERROR";
  case Z_VERSION_ERROR: return "Z_VERSION_ERROR";
  default: return "Unknown error " + std::to_string(code);
  }
}

// A zlib stream read from the archive at its current position.
class TInflater {
public:
  explicit TInflater(TArchiveReader& reader) : FReader(reader), FInput(new uint8_t[kInputBlock]) {
    const int result = inflateInit2(&FStream, 15);
    if (result != Z_OK) throw EDecompressionError(ZlibErrorName(result), result);
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Up to Count bytes of output; fewer only when the stream ended or its
  // input ran out.
  size_t Read(uint8_t* output, size_t count) {
    FStream.next_out = output;
    FStream.avail_out = static_cast<uInt>(count);
    while (FStream.avail_out > 0 && !FEnded) {
      if (FStream.avail_in == 0 && !Refill()) break;
      const int result = inflate(&FStream, Z_NO_FLUSH);
      if (result == Z_STREAM_END) FEnded = true;
      else if (result != Z_OK && !(result == Z_BUF_ERROR && FStream.avail_in == 0))
        throw EDecompressionError(ZlibErrorName(result), result);
    }
    return count - FStream.avail_out;
  }

  // Reads the stream's end, where its checksum is verified. The stream must
  // end right after the last entry and the archive right after the stream:
  // nothing is inflated beyond what the directory declared.
  void Finish() {
    uint8_t extra = 0;
    if (Read(&extra, 1) != 0 || (FEnded && (FStream.avail_in > 0 || FReader.Remaining() > 0)))
      throw TRefusal{"Archive data continues after the last entry!"};
    if (!FEnded) throw TRefusal{"Archive data ends early!"};
  }

private:
  bool Refill() {
    const size_t got = FReader.ReadSome(FInput.get(), kInputBlock);
    FStream.next_in = FInput.get();
    FStream.avail_in = static_cast<uInt>(got);
    return got > 0;
  }

  TArchiveReader& FReader;
  std::unique_ptr<uint8_t[]> FInput;
  z_stream FStream{};
  bool FEnded = false;
};

// ---------------------------------------------------------------------------
// Staging: new files beside their targets, then all renamed at once

struct TStagedFile {
  std::string Target;
  std::string Temporary;
  // The previous file, moved aside while the new ones go in.
  std::string Backup;
  bool Installed = false;
};

// Removes what a failed extraction left beside the targets and puts back the
// files it had already replaced.
class TStaging {
public:
  ~TStaging() {
    if (!FCommitted) RollBack();
  }

  // Names the new file beside Target; the caller creates it.
  TStagedFile& Add(const std::string& target) {
    FFiles.push_back({target, TemporaryNameBeside(target, "new"), {}, false});
    return FFiles.back();
  }

  void Commit() {
    for (TStagedFile& file : FFiles) {
      if (FileExists(file.Target)) {
        const std::string backup = TemporaryNameBeside(file.Target, "old");
        if (!MoveFileReplacing(file.Target, backup)) FailCommit(file);
        file.Backup = backup;
      }
      if (!MoveFileReplacing(file.Temporary, file.Target)) FailCommit(file);
      file.Installed = true;
    }
    FCommitted = true;
    for (const TStagedFile& file : FFiles)
      if (!file.Backup.empty()) DeleteFile(file.Backup);
    for (const TStagedFile& file : FFiles) FlushFolder(FolderOf(file.Target));
  }

private:
  static std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/") + 1); }

  [[noreturn]] void FailCommit(const TStagedFile& file) {
    const int error = errno;
    throw EInOutError("Cannot replace file \"" + file.Target + "\". " + std::strerror(error));
  }

  void RollBack() {
    for (auto file = FFiles.rbegin(); file != FFiles.rend(); ++file) {
      if (file->Installed) DeleteFile(file->Target);
      if (!file->Backup.empty()) MoveFileReplacing(file->Backup, file->Target);
      if (!file->Temporary.empty()) DeleteFile(file->Temporary);
    }
  }

  std::vector<TStagedFile> FFiles;
  bool FCommitted = false;
};

void CheckTarget(const std::string& target) {
  const uint32_t attributes = GetFileAttributes(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const int error = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
  if (error != 0) throw EFOpenError("Cannot create file \"" + target + "\". " + std::strerror(error));
}

// Unpacks one entry into its staged file, counting its digest on the way.
void UnpackEntry(TInflater& inflater, const TExtractFileRec& entry, const TStagedFile& staged, TDateTime fileDate) {
  TFile file(staged.Temporary, TFileMode::fmCreate);
  if (!file.IsOpen())
    throw EFOpenError("Cannot create file \"" + staged.Target + "\". " + std::strerror(file.LastError()));
  TMD5Context context;
  MD5ContextInit(context);
  uint8_t piece[kCopyPiece];
  int64_t left = entry.Size;
  while (left > 0) {
    const size_t got = inflater.Read(piece, static_cast<size_t>(std::min<int64_t>(left, sizeof piece)));
    if (got == 0) throw TRefusal{"Archive data ends before \"" + entry.FileName + "\" is complete!"};
    if (file.Write(piece, static_cast<int64_t>(got)) != static_cast<int64_t>(got))
      throw EInOutError("Cannot write file \"" + staged.Target + "\". " + std::strerror(file.LastError()));
    MD5ContextAdd(context, piece, static_cast<uint32_t>(got));
    left -= static_cast<int64_t>(got);
  }
  TMD5Digest digest;
  MD5ContextFinal(context, digest);
  if (entry.HasDigest && digest != entry.Digest)
    throw TRefusal{"Archive entry \"" + entry.FileName + "\" does not match its MD5 digest!"};
  file = TFile();
  if (!FlushFileBuffers(staged.Temporary))
    throw EInOutError("Cannot write file \"" + staged.Target + "\". " + std::strerror(errno));
  if (fileDate > 0 && !SetFileLastWriteTime(staged.Temporary, fileDate))
    throw EInOutError("Cannot set the date of file \"" + staged.Target + "\". " + std::strerror(errno));
}

// Refuses a directory whose entries together would unpack to more than an
// archive of this size may hold.
void CheckUnpackedSize(const TDOVDirectory& directory, int64_t archiveSize) {
  uint64_t total = 0;
  for (const TExtractFileRec& entry : directory.Entries) total += static_cast<uint64_t>(entry.Size);
  const uint64_t allowed = std::min(kMaxUnpackedBytes, kUnpackAllowance + kMaxUnpackRatio * static_cast<uint64_t>(archiveSize));
  if (total > allowed) throw TRefusal{"Archive entries would unpack to more data than an archive may hold!"};
}

// Refuses an entry whose way into the destination passes a symbolic link,
// in its folders or at its own name: writing there would land elsewhere.
void CheckNoLink(const std::string& dest, const std::string& name) {
  for (size_t end = name.find_first_of("\\/");; end = name.find_first_of("\\/", end + 1)) {
    if (IsSymbolicLink(dest + name.substr(0, end)))
      throw TRefusal{"Archive entry \"" + name + "\" would be written through a symbolic link!"};
    if (end == std::string::npos) return;
  }
}

void Extract(const std::string& archive, const std::string& dest, TDateTime fileDate) {
  if (!FileExists(archive)) throw TRefusal{"Archive missing!"};
  TArchiveReader reader(archive);
  TDOVDirectory directory;
  try {
    directory = ReadDirectory(reader);
  } catch (const EDOVFormatError& error) {
    throw TRefusal{error.Message()};
  }
  for (const TExtractFileRec& entry : directory.Entries) {
    if (!IsSafeEntryName(entry.FileName))
      throw TRefusal{"Archive entry \"" + entry.FileName + "\" would be written outside the destination folder!"};
    CheckNoLink(dest, entry.FileName);
  }
  CheckUnpackedSize(directory, reader.Size());

  TStaging staging;
  TInflater inflater(reader);
  for (const TExtractFileRec& entry : directory.Entries) {
    const std::string target = dest + entry.FileName;
    CheckTarget(target);
    const TStagedFile& staged = staging.Add(target);
    UnpackEntry(inflater, entry, staged, fileDate);
  }
  if (!directory.Entries.empty()) inflater.Finish();
  staging.Commit();
}

} // namespace

TDOVDirectory ReadDOVDirectory(std::string_view archivePath) {
  if (!FileExists(archivePath)) throw EDOVFormatError("Archive missing!");
  TArchiveReader reader(archivePath);
  return ReadDirectory(reader);
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == ':') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("\\/", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool DOVExtract(const std::u16string& ArchiveName, const std::u16string& DestPath, TDateTime FileDate) {
  try {
    Extract(Utf16ToUtf8(ArchiveName), Utf16ToUtf8(DestPath), FileDate);
    return true;
  } catch (const TRefusal& refusal) {
    MessageBoxW(0, Utf8ToUtf16(refusal.Message), u"DOVExtract", MB_OK);
    return false;
  }
}

} // namespace vexlor
