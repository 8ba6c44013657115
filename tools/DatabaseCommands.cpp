#include "tools/DatabaseCommands.h"

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/StringList.h"
#include "core/Strings.h"
#include "crypto/MD5.h"
#include "crypto/orvSapphire2.h"
#include "platform/FileSystem.h"
#include "scan/ztFileIteratorScan.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace vexlor::tools {
namespace {

std::string HashNameOption(TArguments& args) {
  const std::string name = LowerCase(args.Value("--hash").value_or("sapphire320"));
  if (name != "sapphire320" && name != "md5") throw TUsageError{"unknown hash " + name};
  return UpperCase(name);
}

bool IsUpperHexDigest(const std::string& value) {
  if (value.size() != 32) return false;
  for (const char c : value)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Lines that the loader reads in a way their writer hardly meant.
std::vector<std::string> DatabaseWarnings(const TStringList& lines) {
  std::vector<std::string> warnings;
  bool productSeen = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (line.starts_with(":: ")) {
      productSeen = true;
    } else if (line.starts_with("0x")) {
      if (!productSeen) warnings.push_back(where + "rule comes before any product (reported as \"Unknown threat (-1)\")");
      for (const auto& item : SplitCommaText(line.size() > 11 ? line.substr(11) : std::string())) {
        const std::string name = LowerCase(NameOf(item));
        const std::string value = ValueOf(item);
        int32_t size = 0;
        if (name == "filesize" && !TryStrToInt(value, size))
          warnings.push_back(where + "filesize value \"" + value + "\" is not a number (a walk that reaches it ends with an error)");
        if (name == "md5" && !IsUpperHexDigest(value))
          warnings.push_back(where + "md5 value \"" + value + "\" is not 32 upper-case hexadecimal digits (never matches)");
      }
    } else {
      const size_t start = line.find_first_not_of(" \t");
      const std::string trimmed = start == std::string::npos ? std::string() : line.substr(start);
      if (trimmed.starts_with("0x") || trimmed.starts_with("0X") || trimmed.starts_with("::"))
        warnings.push_back(where + "looks like a rule or product line but is ignored (rules begin with \"0x\", products with \":: \")");
    }
  }
  return warnings;
}

std::string HexLower(const uint8_t* data, size_t size) { return LowerCase(BytesToHex(data, size)); }

static_assert(HostReadBlockSize <= INT32_MAX, "a block's size is passed as a 32-bit value");

// Both digests are fed block by block as the input is read: the MD5 context
// counts bits in 64 bits, so inputs of any size hash as RFC 1321 says.
std::string Md5OfHostFile(const std::string& path) {
  TMD5Context context;
  MD5ContextInit(context);
  ReadHostFileInBlocks(path, [&context](const char* data, size_t size) {
    MD5ContextAdd(context, data, static_cast<uint32_t>(size));
  });
  TMD5Digest digest;
  MD5ContextFinal(context, digest);
  return DigestToHex(digest);
}

std::string Sapphire320OfHostFile(const std::string& path) {
  THash_Sapphire320 hash;
  hash.Reset();
  ReadHostFileInBlocks(path, [&hash](const char* data, size_t size) { hash.Add(data, static_cast<int32_t>(size)); });
  hash.Finish();
  return HexLower(hash.Digest(), static_cast<size_t>(hash.DigestSize()));
}

// Text deciphered under a wrong key (or from a file never enciphered) is
// noise; saying so beats reporting an empty database or writing out noise.
void CheckDecipheredText(const TStringList& lines, const std::string& hostPath) {
  if (!LooksLikeDatabaseText(lines))
    throw Exception(hostPath + " does not decipher to product or rule lines (wrong key or hash, damaged, or not an enciphered database)");
}

} // namespace

int DatabaseEncrypt(TArguments& args) {
  const std::string key = args.Value("--key").value_or(DatabaseKey());
  const std::string hash = HashNameOption(args);
  const auto paths = args.Positional(2, 2);
  SaveEncryptedLines(SplitLines(ReadHostFile(paths[0])), DevicePathOfHost(paths[1]), key, hash);
  return 0;
}

int DatabaseDecrypt(TArguments& args) {
  const std::string key = args.Value("--key").value_or(DatabaseKey());
  const std::string hash = HashNameOption(args);
  const auto paths = args.Positional(2, 2);
  const std::string text = DecipherDatabaseText(ReadHostFile(paths[0]), key, hash);
  CheckDecipheredText(SplitLines(text), paths[0]);
  platform::WriteFileAtomically(DevicePathOfHost(paths[1]), text);
  return 0;
}

int DatabaseInfo(TArguments& args) {
  const std::string key = args.Value("--key").value_or(DatabaseKey());
  const auto paths = args.Positional(1, 1);
  const std::string device = DevicePathOfHost(paths[0]);
  if (!platform::FileExists(device)) throw Exception("database not found: " + paths[0]);
  const TStringList lines = LoadEncryptedLines(device, key);
  CheckDecipheredText(lines, paths[0]);
  TDetectionDatabase database;
  database.LoadFromFile(device, key);
  std::cout << "Date: " << FormatDateTime(database.DatabaseDate()) << "\n"
            << "Products: " << database.ProductCount() << "\n"
            << "Rules: " << database.RuleCount() << "\n";
  const auto warnings = DatabaseWarnings(lines);
  for (const auto& warning : warnings) std::cout << "warning: " << warning << "\n";
  return 0;
}

int Hash(TArguments& args) {
  const auto params = args.Positional(2, 2);
  if (params[0] == "md5") std::cout << Md5OfHostFile(params[1]) << "\n";
  else if (params[0] == "sapphire320") std::cout << Sapphire320OfHostFile(params[1]) << "\n";
  else throw TUsageError{"unknown hash " + params[0]};
  return 0;
}

} // namespace vexlor::tools
