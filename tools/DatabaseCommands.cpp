/*
 * Implements the tool's database, hash and rule commands on host files. Encrypting reads a plain
 * host file, prints what DatabaseWarnings finds to stderr and saves the lines enciphered.
 * Decrypting and "info" first check that the deciphered text holds product or rule lines, so a
 * wrong key fails with a message rather than output. The rule command describes each host file by
 * size and MD5 and numbers the new rules after the highest id of an optional existing database.
 * Every command reads its options with Value or Flag before calling Positional, because Positional
 * rejects any option still left in the arguments.
 */
#include "tools/DatabaseCommands.h"

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/StringList.h"
#include "core/Strings.h"
#include "crypto/MD5.h"
#include "crypto/orvSapphire2.h"
#include "platform/FileSystem.h"
#include "scan/ztFileIteratorScan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlor::tools {
namespace {

std::string HashNameOption(TArguments& args) {
  // The name is matched case-insensitively and returned upper-cased, so "--hash=Md5" gives "MD5".
  // Leaving the option out gives "SAPPHIRE320".
  const std::string name = LowerCase(args.Value("--hash").value_or("sapphire320"));
  if (name != "sapphire320" && name != "md5") throw TUsageError{"unknown hash " + name};
  return UpperCase(name);
}

bool IsUpperHexDigest(const std::string& value) {
  // Exactly 32 characters, each accepted by IsHexDigit but none of 'a' to 'f', so lower-case
  // digests are rejected.
  return value.size() == 32 &&
         std::all_of(value.begin(), value.end(), [](char c) { return IsHexDigit(c) && !(c >= 'a' && c <= 'f'); });
}

// Whether a rule line starts with "0x", eight hexadecimal digits and a
// separator (or ends there); the loader reads anything else as some other id.
bool HasWellFormedId(const std::string& line) {
  // Characters 2 to 9 must be hex digits, and character 10, if present, must not be one.
  // "0x1234ABCD\tmd5=..." passes, while "0x1234ABCDE" fails because of its ninth digit. The "0x"
  // prefix itself is checked by the caller.
  return line.size() >= 10 && std::all_of(line.begin() + 2, line.begin() + 10, IsHexDigit) &&
         (line.size() == 10 || !IsHexDigit(line[10]));
}

// Item names the scanner or its advanced-check library know; any other item
// never holds.
bool IsKnownItemName(const std::string& name) {
  static const char* const kKnown[] = {"filename", "filepath", "filesize", "md5", "regex", "regkey"};
  return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* known) { return name == known; });
}

// What is wrong with one item of a rule, or "" when nothing is.
std::string ItemWarning(const std::string& item) {
  // Only the name is lower-cased, so "MD5=..." is checked as an md5 item while its value keeps its
  // case.
  const std::string name = LowerCase(NameOf(item));
  const std::string value = ValueOf(item);
  int32_t size = 0;
  if (!IsKnownItemName(name))
    return "unknown item \"" + item + "\" (known: filename, filepath, filesize, md5, regex, regkey; never matches)";
  if (name == "filesize" && !TryStrToInt(value, size))
    return "filesize value \"" + value + "\" is not a number (never matches; a walk that reaches it ends with an error)";
  if (name == "md5" && !IsUpperHexDigest(value))
    return "md5 value \"" + value + "\" is not 32 upper-case hexadecimal digits (never matches)";
  return {};
}

// Lines that the loader reads in a way their writer hardly meant.
std::vector<std::string> DatabaseWarnings(const TStringList& lines) {
  std::vector<std::string> warnings;
  // Maps each upper-cased 8-digit id to the 1-based line it first appeared on, so "0x0000abcd" and
  // "0x0000ABCD" count as the same id.
  std::map<std::string, size_t> idLines;
  bool productSeen = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (line.starts_with(":: ")) {
      productSeen = true;
    } else if (line.starts_with("0x")) {
      if (!productSeen) warnings.push_back(where + "rule comes before any product (reported as \"Unknown threat (-1)\")");
      if (!HasWellFormedId(line)) {
        warnings.push_back(where + "malformed rule id (a rule line begins with \"0x\", 8 hexadecimal digits and a tab)");
      } else if (const auto [first, added] = idLines.emplace(UpperCase(line.substr(2, 8)), n + 1); !added) {
        warnings.push_back(where + "rule id 0x" + line.substr(2, 8) + " is used on line " + std::to_string(first->second) + " already");
      }
      // Items start at index 11, after "0x", eight digits and one separator. A line of 11
      // characters or fewer has no items. Items are checked even when the id is malformed.
      for (const auto& item : SplitCommaText(line.size() > 11 ? line.substr(11) : std::string()))
        if (const std::string warning = ItemWarning(item); !warning.empty()) warnings.push_back(where + warning);
    } else {
      // Lines that begin exactly with neither ":: " nor "0x". After leading blanks are trimmed,
      // ones that start like a rule or product are flagged, e.g. "  0x00000001" or "::Product".
      const size_t start = line.find_first_not_of(" \t");
      const std::string trimmed = start == std::string::npos ? std::string() : line.substr(start);
      if (trimmed.starts_with("0x") || trimmed.starts_with("0X") || trimmed.starts_with("::"))
        warnings.push_back(where + "looks like a rule or product line but is ignored (rules begin with \"0x\", products with \":: \")");
    }
  }
  return warnings;
}

std::string HexLower(const uint8_t* data, size_t size) { return LowerCase(BytesToHex(data, size)); }

// Lets the block sizes below be cast to int32_t and uint32_t without losing value.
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
  // The digest is returned in lower case; Hash upper-cases it only with --upper.
  return HexLower(hash.Digest(), static_cast<size_t>(hash.DigestSize()));
}

// Text deciphered under a wrong key (or from a file never enciphered) is
// noise; saying so beats reporting an empty database or writing out noise.
void CheckDecipheredText(const TStringList& lines, const std::string& hostPath) {
  if (!LooksLikeDatabaseText(lines))
    throw Exception(hostPath + " does not decipher to product or rule lines (wrong key or hash, damaged, or not an enciphered database)");
}

// A rule line that finds the host file Path by its size and MD5 (and name).
std::string RuleLine(int64_t id, const std::string& path, bool withName) {
  std::error_code error;
  // The error_code overload reports failure instead of throwing, so the message can name the path.
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw EFOpenError("Cannot open file \"" + path + "\": " + error.message());
  // Filesize items hold 32 bits, so a file of 2^32 bytes or more could never match its own rule.
  if (size >= (uintmax_t{1} << 32)) throw Exception(path + " is 4 GiB or larger, which no filesize item can match");
  char idText[16];
  // The id is written as eight upper-case hex digits, so 26 becomes "0x0000001A". RuleLines keeps
  // ids at or below 0xFFFFFFFF, so the text fits the buffer.
  std::snprintf(idText, sizeof idText, "0x%08llX", static_cast<unsigned long long>(id));
  TStringList items;
  if (withName) items.push_back("filename=" + std::filesystem::path(path).filename().string());
  // Sizes from 2 GiB up are written as the negative 32-bit number they wrap to.
  items.push_back("filesize=" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(size))));
  items.push_back("md5=" + UpperCase(Md5OfHostFile(path)));
  // The id and the items are joined by a tab, which is what HasWellFormedId and the item offset of
  // 11 expect.
  return idText + std::string("\t") + JoinCommaText(items);
}

// The deciphered lines of the database file at HostPath, refused when the
// file is missing or does not decipher to a database.
TStringList DatabaseLines(const std::string& hostPath, const std::string& key) {
  // Going through DevicePathOfHost also records the typed path, so errors about the device path
  // are shown in the user's own form.
  const std::string device = DevicePathOfHost(hostPath);
  if (!platform::FileExists(device)) throw Exception("database not found: " + hostPath);
  const TStringList lines = LoadEncryptedLines(device, key);
  CheckDecipheredText(lines, hostPath);
  return lines;
}

// Yields 0 for a database with no rules, so numbering then starts at 1.
int64_t HighestRuleId(const std::string& hostPath, const std::string& key) {
  TDetectionDatabase database;
  database.LoadFromLines(DatabaseLines(hostPath, key));
  int64_t highest = 0;
  for (int i = 0; i < database.Count(); ++i) highest = std::max(highest, database.Items(i).UniqueID());
  return highest;
}

} // namespace

int DatabaseEncrypt(TArguments& args) {
  const std::string key = args.Value("--key").value_or(DatabaseKey());
  const std::string hash = HashNameOption(args);
  const auto paths = args.Positional(2, 2);
  const TStringList lines = SplitLines(ReadHostFile(paths[0]));
  // Warnings never stop the write; the lines are saved as they are.
  for (const auto& warning : DatabaseWarnings(lines)) std::cerr << "vexlor-tool: warning: " << warning << "\n";
  SaveEncryptedLines(lines, DevicePathOfHost(paths[1]), key, hash);
  return 0;
}

int DatabaseDecrypt(TArguments& args) {
  const std::string key = args.Value("--key").value_or(DatabaseKey());
  const std::string hash = HashNameOption(args);
  const auto paths = args.Positional(2, 2);
  const std::string text = DecipherDatabaseText(ReadHostFile(paths[0]), key, hash);
  // The check runs before anything is written, so a wrong key or hash leaves the output file
  // untouched.
  CheckDecipheredText(SplitLines(text), paths[0]);
  platform::WriteFileAtomically(DevicePathOfHost(paths[1]), text);
  return 0;
}

int DatabaseInfo(TArguments& args) {
  const std::string key = args.Value("--key").value_or(DatabaseKey());
  const auto paths = args.Positional(1, 1);
  // DatabaseLines refuses a missing or undecipherable file before the full load below. Its raw
  // lines also feed the warning check, while TDetectionDatabase reads the file again for the date
  // and counts.
  const TStringList lines = DatabaseLines(paths[0], key);
  TDetectionDatabase database;
  database.LoadFromFile(DevicePathOfHost(paths[0]), key);
  std::cout << "Date: " << FormatDateTime(database.DatabaseDate()) << "\n"
            << "Products: " << database.ProductCount() << "\n"
            << "Rules: " << database.RuleCount() << "\n";
  const auto warnings = DatabaseWarnings(lines);
  for (const auto& warning : warnings) std::cout << "warning: " << warning << "\n";
  // Exit code 1 when any warning was printed, so a script can tell a clean database from a
  // doubtful one.
  return warnings.empty() ? 0 : 1;
}

int Hash(TArguments& args) {
  const bool upper = args.Flag("--upper");
  const auto params = args.Positional(2, 2);
  std::string digest;
  // Unlike --hash, these names are compared case-sensitively.
  if (params[0] == "md5") digest = Md5OfHostFile(params[1]);
  else if (params[0] == "sapphire320") digest = Sapphire320OfHostFile(params[1]);
  else throw TUsageError{"unknown hash " + params[0]};
  std::cout << (upper ? UpperCase(digest) : digest) << "\n";
  return 0;
}

int RuleLines(TArguments& args) {
  const bool withName = args.Flag("--name");
  const std::optional<std::string> product = args.Value("--product");
  const std::optional<std::string> database = args.Value("--database");
  const std::optional<std::string> key = args.Value("--key");
  const auto files = args.Positional(1, SIZE_MAX);
  if (key && !database) throw TUsageError{"--key goes with --database"};
  if (product && (product->empty() || product->find_first_of("\r\n") != std::string::npos))
    throw TUsageError{"a product name is one line of text"};
  // With a highest existing id of 0x10 and three files, the rules get 0x11, 0x12 and 0x13. Without
  // --database, numbering starts at 1.
  int64_t id = database ? HighestRuleId(*database, key.value_or(DatabaseKey())) + 1 : 1;
  // Checks the last id that would be used, id + count - 1, against the 8-digit limit before any
  // file is read.
  if (id + static_cast<int64_t>(files.size()) - 1 > 0xFFFFFFFFLL) throw Exception("no rule ids left after 0xFFFFFFFF");
  std::vector<std::string> lines;
  // A product name without '|' gets "|Unknown" appended, so "--product=Foo" gives "::
  // Foo|Unknown".
  if (product) lines.push_back(":: " + *product + (product->find('|') == std::string::npos ? "|Unknown" : ""));
  // All lines are built before any is printed, so a file that cannot be opened or is too large
  // leaves no partial output.
  for (const auto& file : files) lines.push_back(RuleLine(id++, file, withName));
  for (const auto& line : lines) std::cout << line << "\n";
  return 0;
}

} // namespace vexlor::tools
