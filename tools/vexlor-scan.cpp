// vexlor-scan: a batch scanner for servers and scripts. It walks host folders
// with the program's own scanner and database and reports every threat.

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Exception.h"
#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "scan/ztFileIteratorScan.h"
#include "tools/ToolSupport.h"

#include <cstdint>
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
    "usage: vexlor-scan [--database VLB] [--key TEXT] [--device-root DIR] [--json] [--remove] PATH...\n"
    "Scans the files and folders PATH with the installed detection database (or VLB).\n"
    "Registry rules (regkey=) look in the settings store DIR/reg.xml (default: /reg.xml).\n"
    "Exit code 0: clean, 1: threats found, 2: an error.\n";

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
};

// One path of the command line, as a device path: a file is checked where it
// stands among the arguments, a folder is walked.
struct TTarget {
  std::string DevicePath;
  bool Folder;
};

// Receives the scanner's events on its worker thread and prints as it goes.
// The walk takes the folders in argument order; the files named before each
// folder are checked when the walk reaches that folder, and those after the
// last folder once the walk is over, so that the output follows the arguments.
class TBatchScan {
public:
  TBatchScan(std::vector<TTarget> targets, bool json, bool remove)
      : FTargets(std::move(targets)), FJson(json), FRemove(remove) {}

  void Bind(TFileIteratorScan& scanner) {
    FScanner = &scanner;
    TStringList folders;
    for (const auto& target : FTargets)
      if (target.Folder) folders.push_back(target.DevicePath);
    scanner.SetStartFolders(folders);
    scanner.SetOnFolderIteration(vexlor::Bind<&TBatchScan::FolderIteration>(this));
    scanner.SetOnFileFound(vexlor::Bind<&TBatchScan::FileFound>(this));
    scanner.SetOnFinalStatistics(vexlor::Bind<&TBatchScan::FinalStatistics>(this));
  }

  // A start folder is announced with an empty Folder before it is walked.
  void FolderIteration(std::string, std::string Folder) {
    if (!Folder.empty()) return;
    CheckFilesUpToNextFolder();
    ++FNextTarget;
  }

  void FileFound(std::string Filename, std::string Product, std::string Category) {
    const std::string path = platform::HostPath(Filename);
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
                << "}\n";
      return;
    }
    std::cout << "\n----------- SCAN SUMMARY -----------\n"
              << "Scanned files: " << FTotals.Files << "\n"
              << "Scanned folders: " << FTotals.Folders << "\n"
              << "Scanned bytes: " << FTotals.Bytes << "\n"
              << "Threats found: " << FTotals.Threats << "\n"
              << "Threats removed: " << FTotals.Removed << "\n";
  }

  const TTotals& Totals() const { return FTotals; }
  bool RemovalFailed() const { return FRemovalFailed; }

private:
  void CheckFilesUpToNextFolder() {
    while (FNextTarget < FTargets.size() && !FTargets[FNextTarget].Folder)
      CheckSingleFile(FTargets[FNextTarget++].DevicePath);
  }

  // A single file named on the command line: checked as the walk checks each file.
  void CheckSingleFile(const std::string& devicePath) {
    const size_t slash = devicePath.rfind('\\');
    const std::string folder = devicePath.substr(0, slash + 1);
    const std::string name = devicePath.substr(slash + 1);
    platform::TFile file(devicePath, platform::TFileMode::fmOpenRead);
    const int64_t size = file.IsOpen() ? file.Size() : 0;
    ++FTotals.Files;
    FTotals.Bytes += size;
    bool found = false;
    std::string product, category;
    FScanner->Database().CheckFile(folder, name, size, found, product, category);
    if (found) FileFound(devicePath, product, category);
  }

  void Remove(const std::string& devicePath, const std::string& hostPath) {
    if (!platform::DeleteFile(devicePath)) {
      std::cerr << "vexlor-scan: " << hostPath << ": could not be removed\n";
      FRemovalFailed = true;
      return;
    }
    ++FTotals.Removed;
    FScanner->SetThreatsFixed(FScanner->ThreatsFixed() + 1);
  }

  const std::vector<TTarget> FTargets;
  size_t FNextTarget = 0;
  const bool FJson;
  const bool FRemove;
  TFileIteratorScan* FScanner = nullptr;
  TTotals FTotals;
  bool FRemovalFailed = false;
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

std::vector<TTarget> TargetsOf(const std::vector<std::string>& paths) {
  std::vector<TTarget> targets;
  for (const auto& path : paths) {
    const std::string device = DevicePathOfHost(path);
    if (platform::DirectoryExists(device)) targets.push_back({device, true});
    else if (platform::FileExists(device)) targets.push_back({device, false});
    else throw Exception(path + ": no such file or folder");
  }
  return targets;
}

// A wrong key or a damaged file deciphers to noise, which reads as a database
// without rules: the scan would pass every file as clean.
void LoadDatabase(TDetectionDatabase& database, const std::optional<std::string>& path,
                  const std::optional<std::string>& key) {
  const std::string device = path ? DevicePathOfHost(*path) : platform::ProgramFolder() + "ZezediRA.vlb";
  if (!platform::FileExists(device)) throw Exception("database not found: " + platform::HostPath(device));
  database.LoadFromFile(device, key ? *key : DatabaseKey());
  if (database.RuleCount() == 0)
    std::cerr << "vexlor-scan: warning: the database " << platform::HostPath(device)
              << " holds no detection rules (wrong key or damaged file?)\n";
}

// The advanced-check library finds the device, and its settings store, through the environment.
void UseDeviceRootForStore(const std::optional<std::string>& deviceRoot) {
  if (deviceRoot && !std::filesystem::is_directory(*deviceRoot)) throw Exception(*deviceRoot + ": no such folder");
  const std::string storeRoot = deviceRoot ? std::filesystem::absolute(*deviceRoot).string() : platform::DeviceRoot();
  setenv("VEXLOR_DEVICE_ROOT", storeRoot.c_str(), 1);
}

int Run(int argc, char** argv) {
  TArguments args(argc, argv, 1);
  const bool json = args.Flag("--json");
  const bool remove = args.Flag("--remove");
  const auto database = args.Value("--database");
  const auto key = args.Value("--key");
  const auto deviceRoot = args.Value("--device-root");
  const std::vector<std::string> paths = args.Positional(1, SIZE_MAX);

  UseHostAsDevice();
  platform::SetMessageBoxResponder([](const platform::TMessageBoxRequest& box) {
    std::cerr << "vexlor-scan: " << Utf16ToUtf8(box.Caption) << ": " << Utf16ToUtf8(box.Text) << "\n";
    return platform::IDOK;
  });

  auto scanner = platform::NewThread<TFileIteratorScan>(true);
  LoadDatabase(scanner->Database(), database, key);
  UseDeviceRootForStore(deviceRoot);
  TBatchScan batch(TargetsOf(paths), json, remove);
  batch.Bind(*scanner);
  const TAdvCheckSession advCheck;
  if (NeedsAdvancedCheck(scanner->Database()))
    LoadAdvCheckLibrary(Utf8ToUtf16(platform::ProgramFolder() + "VexlorAdv.dll"));

  scanner->Resume();
  scanner->WaitFor();
  if (const auto error = scanner->FatalException()) std::rethrow_exception(error);
  batch.CheckRemainingFiles();
  batch.PrintSummary();
  if (batch.RemovalFailed()) return kExitError;
  return batch.Totals().Threats > 0 ? kExitThreats : kExitClean;
}

} // namespace
} // namespace vexlor::tools

int main(int argc, char** argv) {
  return vexlor::tools::ToolMain("vexlor-scan", vexlor::tools::kUsage, vexlor::tools::Run, argc, argv);
}
