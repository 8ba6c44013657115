#pragma once

// DOV archives: a directory of the contained files followed by one zlib
// stream holding their contents one after another.

#include "core/DateTime.h"
#include "core/Exception.h"
#include "crypto/MD5.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// The archive's directory ended before the entries it announced.
class EReadError : public Exception {
public:
  using Exception::Exception;
};

// The compressed data is corrupt; the message is the zlib error's name.
class EDecompressionError : public Exception {
public:
  EDecompressionError(std::string message, int code) : Exception(std::move(message)), FCode(code) {}
  int Code() const { return FCode; }

private:
  int FCode;
};

// The archive's header is not one this program reads; the message says why
// in the words the user is shown.
class EDOVFormatError : public Exception {
public:
  using Exception::Exception;
};

// One directory entry.
struct TExtractFileRec {
  std::string FileName;
  int64_t Size = 0;
  TMD5Digest Digest{};
  // Whether the entry carried a digest field at all.
  bool HasDigest = false;
};

struct TDOVDirectory {
  uint32_t Version = 0;
  uint32_t FieldCount = 0;
  std::vector<TExtractFileRec> Entries;
  // Offset of the zlib stream, right after the directory.
  int64_t DataOffset = 0;
};

inline constexpr char kDOVMagic[4] = {'P', 'Z', 'S', 'i'};
inline constexpr uint32_t kDOVVersion = 2;
inline constexpr uint32_t kDOVFieldName = 1, kDOVFieldSize = 2, kDOVFieldDigest = 3;

// Reads an archive's header and directory. Raises EDOVFormatError with the
// message DOVExtract shows for a missing file or a header it refuses,
// EReadError for a directory cut short.
TDOVDirectory ReadDOVDirectory(std::string_view archivePath);

// Whether an entry name stays inside the folder it is unpacked into: a
// relative path whose parts are neither empty, "." nor "..", without a drive
// or control characters.
bool IsSafeEntryName(std::string_view name);

// Unpacks every entry of the archive into DestPath (a folder path ending in
// a separator; subfolders must exist) and, when FileDate > 0, gives each file
// that modification time. Either every file is replaced or none is: entries
// are unpacked beside their targets, checked against their size and digest,
// and only then renamed into place. Refused before anything is unpacked: an
// entry whose way passes a symbolic link, and entries that together would
// unpack to more than 256 MiB or more than 100 times the archive's size plus
// 1 MiB. The compressed data must end where the last entry ends. Refused archives are reported in a
// message box captioned "DOVExtract" and give false. Corrupt compressed data
// (EDecompressionError), a directory cut short (EReadError) and files that
// cannot be created or written (EFOpenError, EInOutError) raise, after the
// destination was left as it was.
bool DOVExtract(const std::u16string& ArchiveName, const std::u16string& DestPath, TDateTime FileDate);

} // namespace vexlor
