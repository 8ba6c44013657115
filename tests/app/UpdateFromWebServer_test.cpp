// End to end: a signed repository made by vexlor-tool, served by a real web
// server (nginx on a free loopback port, with a configuration of its own in a
// temporary folder), updates a program folder through "vexlor-tool update"
// and through the window's Update command.

#include "tests/app/AppHarness.h"
#include "tests/support/ToolProcess.h"
#include "tests/update/TestHttpServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlor;
using namespace vexlor::platform;
namespace fs = std::filesystem;
using vexlor::testing::ReadFile;
using vexlor::testing::TToolResult;

namespace {

// The web server's program: CI installs it, so its absence is a failure.
std::string NginxProgram() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
    if (access(candidate, X_OK) == 0)
      return candidate;
  return {};
}

bool Accepts(uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// nginx in the foreground as one process serving Root, stopped when the object goes.
class TNginx {
public:
  TNginx(const fs::path& folder, const fs::path& root) : FPort(vexlor::testing::UnusedLoopbackPort()) {
    const std::string program = NginxProgram();
    if (program.empty())
      throw std::runtime_error("nginx is not installed (Debian package nginx-light)");
    const fs::path conf = folder / "nginx.conf";
    std::ofstream(conf) << Configuration(folder, root);
    FPid = fork();
    if (FPid == 0) {
      execl(program.c_str(), "nginx", "-p", folder.c_str(), "-c", conf.c_str(), "-e", (folder / "error.log").c_str(),
            nullptr);
      _exit(127);
    }
    for (int tries = 0; tries < 500 && !Accepts(FPort); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Accepts(FPort))
      throw std::runtime_error("nginx did not start: " + ReadFile(folder / "error.log"));
  }
  ~TNginx() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;

  std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }

private:
  // Everything nginx writes stays in Folder; as root it keeps root's rights
  // rather than switching to a system user the machine may not have.
  std::string Configuration(const fs::path& folder, const fs::path& root) const {
    const std::string f = folder.string();
    return std::string(geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nmaster_process off;\npid " + f +
           "/nginx.pid;\nerror_log " + f + "/error.log;\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n"
           "  client_body_temp_path " + f + "/body;\n  proxy_temp_path " + f + "/proxy;\n  fastcgi_temp_path " + f +
           "/fastcgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(FPort) + ";\n    root " + root.string() +
           ";\n  }\n}\n";
  }

  uint16_t FPort;
  pid_t FPid = -1;
};

class UpdateFromWebServerTest : public vexlor::testing::TAppHarness {
protected:
  TToolResult Tool(const std::vector<std::string>& args) {
    return vexlor::testing::RunTool(VEXLOR_TOOL, args, FDevice.Root());
  }
  std::string Host(const std::string& relative) const { return (FDevice.Root() / relative).string(); }

  // An installed program with a database of long ago that trusts the repository's key.
  void InstallProgram(const std::string& relative) {
    FDevice.Write(relative + "/ZezediRA.vlb", "the old database");
    fs::last_write_time(Host(relative + "/ZezediRA.vlb"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    fs::copy_file(Host("keys/public"), Host(relative + "/updates.pub"));
  }
};

TEST_F(UpdateFromWebServerTest, a_signed_repository_served_by_nginx_updates_the_tool_and_the_window) {
  ASSERT_FALSE(NginxProgram().empty()) << "nginx is not installed (Debian package nginx-light)";
  ASSERT_EQ(Tool({"repo", "keygen", Host("keys/secret"), Host("keys/public")}).ExitCode, 0);
  FDevice.Write("src/ZezediRA.vlb", "the new database");
  const TToolResult add = Tool({"repo", "add", Host("repo"), "db.dov", "--description", "New database", "--date",
                                "2020-01-01", "--file0", "ZezediRA.vlb", "--sign", Host("keys/secret"),
                                Host("src/ZezediRA.vlb")});
  ASSERT_EQ(add.ExitCode, 0) << add.Err;
  FDevice.Folder("nginx");
  TNginx server(FDevice.Root() / "nginx", FDevice.Root() / "repo");

  InstallProgram("tool-prog");
  const TToolResult update =
      Tool({"update", "--server", server.Host(), "--program-dir", Host("tool-prog"), "--yes"});
  EXPECT_EQ(update.ExitCode, 0) << update.Err;
  EXPECT_EQ(update.Out, "1 updates found...\ndb.dov: installed\n1 of 1 updates installed.\n");
  EXPECT_EQ(ReadFile(Host("tool-prog/ZezediRA.vlb")), "the new database");

  InstallProgram("Program Files/Vexlor");
  setenv("VEXLOR_UPDATE_SERVER", server.Host().c_str(), 1);
  FAnswer = [](const TMessageBoxRequest&) { return IDYES; };
  std::u16string status;
  RunApp([&](HWND window) {
    OnApp(window, [&](TMyApp& app) {
      app.UpdateCommand();
      status = app.StatusLabel()->Text();
    });
    Exit(window);
  });
  unsetenv("VEXLOR_UPDATE_SERVER");
  EXPECT_EQ(status, u"1 of 1 updates installed.");
  EXPECT_EQ(ReadFile(Host("Program Files/Vexlor/ZezediRA.vlb")), "the new database");
  EXPECT_EQ(ReadFile(Host("Program Files/Vexlor/db.dov")), ReadFile(Host("repo/updates/db.dov")));
}

} // namespace
