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

// Receives the scanner's events on its worker thread and prints as it goes.
class TBatchScan {
public:
  TBatchScan(bool json, bool remove) : FJson(json), FRemove(remove) {}

  void Bind(TFileIteratorScan& scanner) {
    FScanner = &scanner;
    scanner.SetOnFileFound(vexlor::Bind<&TBatchScan::FileFound>(this));
    scanner.SetOnFinalStatistics(vexlor::Bind<&TBatchScan::FinalStatistics>(this));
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

  // A single file named on the command line: checked as the walk checks each file.
  void CheckSingleFile(const TDetectionDatabase& database, const std::string& devicePath) {
    const size_t slash = devicePath.rfind('\\');
    const std::string folder = devicePath.substr(0, slash + 1);
    const std::string name = devicePath.substr(slash + 1);
    platform::TFile file(devicePath, platform::TFileMode::fmOpenRead);
    const int64_t size = file.IsOpen() ? file.Size() : 0;
    ++FTotals.Files;
    FTotals.Bytes += static_cast<uint32_t>(size);
    bool found = false;
    std::string product, category;
    database.CheckFile(folder, name, static_cast<int32_t>(static_cast<uint32_t>(size)), found, product, category);
    if (found) FileFound(devicePath, product, category);
  }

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
  void Remove(const std::string& devicePath, const std::string& hostPath) {
    if (!platform::DeleteFile(devicePath)) {
      std::cerr << "vexlor-scan: " << hostPath << ": could not be removed\n";
      FRemovalFailed = true;
      return;
    }
    ++FTotals.Removed;
    if (FScanner) FScanner->SetThreatsFixed(FScanner->ThreatsFixed() + 1);
  }

  const bool FJson;
  const bool FRemove;
  TFileIteratorScan* FScanner = nullptr;
  TTotals FTotals;
  bool FRemovalFailed = false;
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

  const std::string databasePath = database ? DevicePathOfHost(*database) : platform::ProgramFolder() + "ZezediRA.vlb";
  if (!platform::FileExists(databasePath)) throw Exception("database not found: " + platform::HostPath(databasePath));

  auto scanner = platform::NewThread<TFileIteratorScan>(true);
  scanner->Database().LoadFromFile(databasePath, key ? *key : DatabaseKey());
  TBatchScan batch(json, remove);
  batch.Bind(*scanner);
  if (deviceRoot && !std::filesystem::is_directory(*deviceRoot)) throw Exception(*deviceRoot + ": no such folder");
  // The advanced-check library finds the device, and its settings store, through the environment.
  const std::string storeRoot = deviceRoot ? std::filesystem::absolute(*deviceRoot).string() : platform::DeviceRoot();
  setenv("VEXLOR_DEVICE_ROOT", storeRoot.c_str(), 1);
  if (NeedsAdvancedCheck(scanner->Database()))
    LoadAdvCheckLibrary(Utf8ToUtf16(platform::ProgramFolder() + "VexlorAdv.dll"));

  TStringList folders;
  for (const auto& path : paths) {
    const std::string device = DevicePathOfHost(path);
    if (platform::DirectoryExists(device)) folders.push_back(device);
    else if (platform::FileExists(device)) batch.CheckSingleFile(scanner->Database(), device);
    else throw Exception(path + ": no such file or folder");
  }
  scanner->SetStartFolders(folders);
  scanner->Resume();
  scanner->WaitFor();
  UnloadAdvCheckLibrary();
  if (const auto error = scanner->FatalException()) std::rethrow_exception(error);
  batch.PrintSummary();
  if (batch.RemovalFailed()) return kExitError;
  return batch.Totals().Threats > 0 ? kExitThreats : kExitClean;
}

} // namespace
} // namespace vexlor::tools

int main(int argc, char** argv) {
  return vexlor::tools::ToolMain("vexlor-scan", vexlor::tools::kUsage, vexlor::tools::Run, argc, argv);
}
