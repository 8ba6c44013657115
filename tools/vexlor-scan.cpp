// vexlor-scan: a batch scanner for servers and scripts. It walks host folders
// with the program's own scanner and database and reports every threat.

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "scan/ztFileIteratorScan.h"
#include "tools/ToolSupport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace vexlor::tools {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitThreats = 1;
constexpr int kExitError = 2;

const char* const kUsage =
    "usage: vexlor-scan [OPTION]... [--] PATH...\n"
    "Scans the files and folders PATH with the installed detection database.\n"
    "\n"
    "  --database VLB      scan with the enciphered database VLB instead\n"
    "  --key TEXT          the key VLB is enciphered with\n"
    "  --device-root DIR   registry rules (regkey=) look in the settings store DIR/reg.xml\n"
    "                      (default: /reg.xml)\n"
    "  --json              one JSON object a line: each threat, then the summary\n"
    "  --remove            delete each file a threat was found in\n"
    "  -V, --version       the program version and the database's date and counts\n"
    "  -h, --help          this help\n"
    "An option's value may also be given as --option=VALUE; after \"--\" every\n"
    "argument is a PATH.\n"
    "\n"
    "A path that is missing or not a regular file or folder, a folder that cannot be opened, a file\n"
    "that cannot be read and a threat that cannot be removed are each reported on standard error\n"
    "and counted as errors; the scan goes on with the rest.\n"
    "Exit code 1: a threat was found; otherwise 2: there was an error (or the command line is\n"
    "not understood); otherwise 0: clean.\n";

// Text that is safe inside a JSON string: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : Utf16ToUtf8(Utf8ToUtf16(text))) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct TTotals {
  int64_t Files = 0;
  int64_t Folders = 0;
  int64_t Bytes = 0;
  int64_t Threats = 0;
  int64_t Removed = 0;
  int64_t Errors = 0;
};

enum class TTargetKind { tkFolder, tkFile, tkError };

// One path of the command line, as a device path: a file is checked where it
// stands among the arguments, a folder is walked, and a path that is neither
// is reported there with Reason.
struct TTarget {
  std::string DevicePath;
  TTargetKind Kind;
  std::string HostPath;
  std::string Reason;
};

// The scanner, able to check a single file through the same per-file step as
// the walk, so that its threats and read errors come through the same events.
class TBatchScanner : public TFileIteratorScan {
public:
  using TFileIteratorScan::TFileIteratorScan;

  void CheckSingleFile(const std::string& Filepath, const std::string& Filename, int64_t Filesize) {
    DoFileIteration(Filepath, Filename, Filesize);
  }
};

// Receives the scanner's events on its worker thread and prints as it goes.
// The walk takes the folders in argument order; the files named before each
// folder are checked when the walk reaches that folder, and those after the
// last folder once the walk is over, so that the output follows the arguments.
class TBatchScan {
public:
  TBatchScan(std::vector<TTarget> targets, bool json, bool remove)
      : FTargets(std::move(targets)), FJson(json), FRemove(remove) {}

  void Bind(TBatchScanner& scanner) {
    FScanner = &scanner;
    TStringList folders;
    for (const auto& target : FTargets)
      if (target.Kind == TTargetKind::tkFolder) folders.push_back(target.DevicePath);
    scanner.SetStartFolders(folders);
    scanner.SetOnFolderIteration(vexlor::Bind<&TBatchScan::FolderIteration>(this));
    scanner.SetOnFileFound(vexlor::Bind<&TBatchScan::FileFound>(this));
    scanner.SetOnFinalStatistics(vexlor::Bind<&TBatchScan::FinalStatistics>(this));
    scanner.SetOnWalkError(vexlor::Bind<&TBatchScan::WalkError>(this));
  }

  // A start folder is announced with an empty Folder before it is walked.
  void FolderIteration(std::string, std::string Folder) {
    if (!Folder.empty()) return;
    CheckFilesUpToNextFolder();
    ++FNextTarget;
  }

  // A folder that could not be opened or a file that could not be read.
  void WalkError(std::string Path, std::string Reason) { ReportError(HostPathOfDevice(Path), Reason); }

  void FileFound(std::string Filename, std::string Product, std::string Category) {
    const std::string path = HostPathOfDevice(Filename);
    ++FTotals.Threats;
    if (FJson)
      std::cout << "{\"file\": " << JsonString(path) << ", \"product\": " << JsonString(Product)
                << ", \"category\": " << JsonString(Category) << "}\n";
    else
      std::cout << path << ": " << Product << " (" << Category << ") FOUND\n";
    std::cout.flush();
    if (FRemove) Remove(Filename, path);
  }

  void FinalStatistics(int64_t FilesCount, int64_t FolderCount, int64_t FilesSize) {
    FTotals.Files += FilesCount;
    FTotals.Folders += FolderCount;
    FTotals.Bytes += FilesSize;
  }

  // The files named after the last folder; called once the walk has ended.
  void CheckRemainingFiles() { CheckFilesUpToNextFolder(); }

  void PrintSummary() const {
    if (FJson) {
      std::cout << "{\"files\": " << FTotals.Files << ", \"folders\": " << FTotals.Folders << ", \"bytes\": "
                << FTotals.Bytes << ", \"threats\": " << FTotals.Threats << ", \"removed\": " << FTotals.Removed
                << ", \"errors\": " << FTotals.Errors << "}\n";
      return;
    }
    std::cout << "\n----------- SCAN SUMMARY -----------\n"
              << "Scanned files: " << FTotals.Files << "\n"
              << "Scanned folders: " << FTotals.Folders << "\n"
              << "Scanned bytes: " << FTotals.Bytes << "\n"
              << "Threats found: " << FTotals.Threats << "\n"
              << "Threats removed: " << FTotals.Removed << "\n"
              << "Errors: " << FTotals.Errors << "\n";
  }

  // 1 when a threat was found, otherwise 2 when anything could not be looked
  // at or removed, otherwise 0.
  int ExitCode() const {
    if (FTotals.Threats > 0) return kExitThreats;
    return FTotals.Errors > 0 ? kExitError : kExitClean;
  }

private:
  void ReportError(const std::string& hostPath, const std::string& reason) {
    std::cout.flush();
    std::cerr << "vexlor-scan: " << hostPath << ": " << reason << "\n";
    ++FTotals.Errors;
  }

  void CheckFilesUpToNextFolder() {
    for (; FNextTarget < FTargets.size() && FTargets[FNextTarget].Kind != TTargetKind::tkFolder; ++FNextTarget) {
      const TTarget& target = FTargets[FNextTarget];
      if (target.Kind == TTargetKind::tkError) ReportError(target.HostPath, target.Reason);
      else CheckSingleFile(target);
    }
  }

  // A single file named on the command line: checked as the walk checks each file.
  void CheckSingleFile(const TTarget& target) {
    std::error_code error;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(target.HostPath, error));
    if (error) return ReportError(target.HostPath, error.message());
    const size_t slash = target.DevicePath.rfind('\\');
    ++FTotals.Files;
    FTotals.Bytes += size;
    FScanner->CheckSingleFile(target.DevicePath.substr(0, slash + 1), target.DevicePath.substr(slash + 1), size);
  }

  void Remove(const std::string& devicePath, const std::string& hostPath) {
    if (!platform::DeleteFile(devicePath)) {
      const int error = errno;
      const uint32_t attributes = platform::GetFileAttributes(devicePath);
      const bool readOnly = attributes != platform::INVALID_FILE_ATTRIBUTES &&
                            (attributes & platform::FILE_ATTRIBUTE_READONLY) != 0;
      ReportError(hostPath, std::string("not removed: ") + (readOnly ? "the file is read-only" : std::strerror(error)));
      return;
    }
    ++FTotals.Removed;
    FScanner->SetThreatsFixed(FScanner->ThreatsFixed() + 1);
  }

  const std::vector<TTarget> FTargets;
  size_t FNextTarget = 0;
  const bool FJson;
  const bool FRemove;
  TBatchScanner* FScanner = nullptr;
  TTotals FTotals;
};

// Unloads the advanced-check library however the scan ends.
struct TAdvCheckSession {
  TAdvCheckSession() = default;
  TAdvCheckSession(const TAdvCheckSession&) = delete;
  TAdvCheckSession& operator=(const TAdvCheckSession&) = delete;
  ~TAdvCheckSession() { UnloadAdvCheckLibrary(); }
};

bool NeedsAdvancedCheck(const TDetectionDatabase& database) {
  static const char* const kBuiltIn[] = {"filename", "filepath", "filesize", "md5"};
  for (int i = 0; i < database.Count(); ++i) {
    for (const auto& item : database.Items(i).Rules()) {
      bool builtIn = false;
      for (const char* name : kBuiltIn) builtIn = builtIn || SameText(NameOf(item), name);
      if (!builtIn) return true;
    }
  }
  return false;
}

TTarget TargetOf(const std::string& path) {
  TTarget target{DevicePathOfHost(path), TTargetKind::tkError, path, {}};
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) target.Reason = error.message();
  else if (std::filesystem::is_directory(status)) target.Kind = TTargetKind::tkFolder;
  else if (std::filesystem::is_regular_file(status)) target.Kind = TTargetKind::tkFile;
  else target.Reason = "not a regular file";
  return target;
}

// A wrong key, a damaged file or a file that was never enciphered deciphers
// to noise, and a database without rules can find nothing: either way the
// scan would pass every file as clean, so neither is scanned with. Returns
// the database file's host path.
std::string LoadDatabase(TDetectionDatabase& database, const std::optional<std::string>& path,
                  const std::optional<std::string>& key) {
  const std::string device = path ? DevicePathOfHost(*path) : platform::ProgramFolder() + "ZezediRA.vlb";
  const std::string host = HostPathOfDevice(device);
  if (!platform::FileExists(device)) throw Exception("database not found: " + host);
  database.LoadFromFile(device, key ? *key : DatabaseKey());
  if (!database.HasDatabaseLines())
    throw Exception("the database " + host + " does not decipher to product or rule lines (wrong key, damaged, or not an enciphered database)");
  if (database.RuleCount() == 0) throw Exception("the database " + host + " holds no detection rules");
  return host;
}

// The advanced-check library finds the device, and its settings store, through the environment.
void UseDeviceRootForStore(const std::optional<std::string>& deviceRoot) {
  if (deviceRoot && !std::filesystem::is_directory(*deviceRoot)) throw Exception(*deviceRoot + ": no such folder");
  const std::string storeRoot = deviceRoot ? std::filesystem::absolute(*deviceRoot).string() : platform::DeviceRoot();
  setenv("VEXLOR_DEVICE_ROOT", storeRoot.c_str(), 1);
}

void PrintVersion(const std::optional<std::string>& database, const std::optional<std::string>& key) {
  std::cout << VersionLine("vexlor-scan") << std::endl;
  UseHostAsDevice();
  TDetectionDatabase loaded;
  const std::string host = LoadDatabase(loaded, database, key);
  std::cout << "Database: " << host << ", dated " << FormatDateTime(loaded.DatabaseDate()) << ", " << loaded.ProductCount()
            << " products, " << loaded.RuleCount() << " rules\n";
}

int Run(int argc, char** argv) {
  TArguments args(argc, argv, 1);
  if (args.Has({"-h", "--help"})) {
    std::cout << kUsage;
    return kExitClean;
  }
  const bool longVersion = args.Flag("--version");
  const bool version = args.Flag("-V") || longVersion;
  const bool json = args.Flag("--json");
  const bool remove = args.Flag("--remove");
  const auto database = args.Value("--database");
  const auto key = args.Value("--key");
  const auto deviceRoot = args.Value("--device-root");
  if (version) {
    args.Positional(0, 0);
    PrintVersion(database, key);
    return kExitClean;
  }
  const std::vector<std::string> paths = args.Positional(1, SIZE_MAX);

  UseHostAsDevice();
  platform::SetMessageBoxResponder([](const platform::TMessageBoxRequest& box) {
    std::cerr << "vexlor-scan: " << Utf16ToUtf8(box.Caption) << ": " << WithHostPaths(Utf16ToUtf8(box.Text)) << "\n";
    return platform::IDOK;
  });

  auto scanner = platform::NewThread<TBatchScanner>(true);
  LoadDatabase(scanner->Database(), database, key);
  UseDeviceRootForStore(deviceRoot);
  std::vector<TTarget> targets;
  for (const auto& path : paths) targets.push_back(TargetOf(path));
  TBatchScan batch(std::move(targets), json, remove);
  batch.Bind(*scanner);
  const TAdvCheckSession advCheck;
  if (NeedsAdvancedCheck(scanner->Database()))
    LoadAdvCheckLibrary(Utf8ToUtf16(platform::ProgramFolder() + "VexlorAdv.dll"));

  scanner->Resume();
  scanner->WaitFor();
  if (const auto error = scanner->FatalException()) std::rethrow_exception(error);
  batch.CheckRemainingFiles();
  batch.PrintSummary();
  return batch.ExitCode();
}

} // namespace
} // namespace vexlor::tools

int main(int argc, char** argv) {
  return vexlor::tools::ToolMain("vexlor-scan", vexlor::tools::Run, argc, argv);
}
