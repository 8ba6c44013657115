#pragma once

// Starts a program with a UI automation socket and talks to it line by line.

#include <chrono>
#include <cstdlib>
#include <grp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vexlor::testing {

// Runs Program with extra environment entries ("NAME=value"); returns its pid.
// With User set, the program runs as that user (the caller must be allowed to
// become it, as root is).
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& extraEnvironment,
                   std::optional<uid_t> user = std::nullopt) {
  std::vector<std::string> entries(extraEnvironment);
  for (char** entry = environ; *entry; ++entry)
    entries.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  if (!user || *user == geteuid()) {
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + program);
    return pid;
  }
  // Between fork and exec only plain system calls.
  pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) == 0 && setgid(*user) == 0 && setuid(*user) == 0)
      execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  if (pid < 0)
    throw std::runtime_error("cannot start " + program);
  return pid;
}

// The exit code of a child, or -1 when it did not end within the limit.
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class TAutomationClient {
public:
  // Connects, retrying while the program starts.
  explicit TAutomationClient(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      FSocket = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // A program that never answers fails the command instead of hanging the test.
        const timeval limit{30, 0};
        setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return;
      }
      close(FSocket);
      FSocket = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("no automation socket at " + socketPath);
  }
  ~TAutomationClient() {
    if (FSocket >= 0)
      close(FSocket);
  }

  // Sends one command line and returns the answer line ("<no answer>" when
  // none came within 30 seconds).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    // A program that has gone gives "<write failed>", not SIGPIPE.
    if (send(FSocket, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return "<write failed>";
    std::string answer;
    for (char c;;) {
      if (read(FSocket, &c, 1) != 1)
        return "<no answer>";
      if (c == '\n')
        return answer;
      answer += c;
    }
  }

private:
  int FSocket = -1;
};

} // namespace vexlor::testing
