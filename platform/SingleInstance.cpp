// Finding and raising top-level windows of other processes of the same device.
//
// Each process listens on one UNIX socket per top-level window class it shows,
// in a runtime folder of the device (VEXLOR_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/vexlor, else /tmp/vexlor-UID, then a folder named after the
// device root and profile). A socket nobody answers on is a stale entry of an
// ended process and is removed when found.

#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/DeviceProfile.h"
#include "platform/FileSystem.h"
#include "platform/Menus.h"
#include "platform/WindowsInternal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vexlor::platform {

namespace {

// Proxy handles for windows of other processes start here; IsRemoteWindow treats every handle at
// or above it as one.
constexpr HWND kFirstRemoteHandle = 0x7F000000;

// Listeners holds the one listening socket per class this process serves; Remote only grows, so a
// proxy handle keeps naming the same class.
struct TRegistry {
  std::mutex Lock;
  std::map<std::u16string, int> Listeners; // class (lower case) -> socket
  std::vector<std::u16string> Remote;       // proxy handle - kFirstRemoteHandle -> class
};

TRegistry& Registry() {
  // Never deleted, so it is not destroyed at exit while detached listener threads may still use
  // it.
  static TRegistry* registry = new TRegistry;
  return *registry;
}

std::string Hex(uint64_t value) {
  char text[17];
  // Sixteen hex digits and the terminating zero fill the 17 bytes.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// 64-bit FNV-1a, giving fixed-length names for folders and sockets.
uint64_t Fnv(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text)
    hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string DeviceFolder() {
  std::string base;
  if (const char* own = std::getenv("VEXLOR_RUNTIME_DIR"); own && *own)
    base = own;
  else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    base = std::string(runtime) + "/vexlor";
  else
    base = "/tmp/vexlor-" + std::to_string(getuid());
  mkdir(base.c_str(), 0700);
  char resolved[PATH_MAX];
  // Resolving links lets two paths to the same device root share one folder; when realpath fails
  // the unresolved root is used.
  const std::string root = realpath(DeviceRoot().c_str(), resolved) ? resolved : DeviceRoot();
  const std::string folder = base + "/" + Hex(Fnv(root + "|" + DeviceProfile().Name));
  mkdir(folder.c_str(), 0700);
  return folder;
}

std::string SocketPath(std::u16string_view className) {
  // The class is lowered first, so names differing only in case share one socket.
  return DeviceFolder() + "/" + Hex(Fnv(Utf16ToUtf8(LowerCase(className)))) + ".sock";
}

bool Address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The address is zeroed above, so a path shorter than sun_path keeps its terminating zero; a
  // longer one is refused.
  if (path.size() >= sizeof address.sun_path)
    return false;
  path.copy(address.sun_path, path.size());
  return true;
}

// Sends one request line and reads the answer line; "" when nobody answers.
std::string Ask(const std::string& path, const std::string& request) {
  sockaddr_un address;
  if (!Address(path, address))
    return "";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return "";
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char c;
    // The answer ends at a newline or when the peer closes.
    while (read(fd, &c, 1) == 1 && c != '\n')
      answer += c;
  } else if (errno == ECONNREFUSED) {
    unlink(path.c_str());
  }
  close(fd);
  return answer;
}

HWND LocalWindowOfClass(const std::u16string& className) {
  // className must already be lower case; callers pass the lowered key.
  for (HWND window : GetTopLevelWindows())
    if (LowerCase(GetClassNameW(window)) == className)
      return window;
  return 0;
}

void Reply(int client, std::string answer) {
  answer += "\n";
  if (write(client, answer.data(), answer.size()) < 0) {
    // The asker has gone; nothing to tell.
  }
  close(client);
}

void Answer(int client, const std::u16string& className) {
  std::string request;
  char c;
  while (read(client, &c, 1) == 1 && c != '\n')
    request += c;
  if (request == "ping")
    return Reply(client, "pid " + std::to_string(getpid()));
  // Any request other than ping or raise, and raise with no window of the class, gets "error".
  const HWND window = request == "raise" ? LocalWindowOfClass(className) : 0;
  if (window == 0)
    return Reply(client, "error");
  // Answer first: the activation may end this process (a window that quits when raised).
  Reply(client, "ok");
  SetForegroundWindow(window);
}

void Listen(int listener, std::u16string className) {
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    // accept fails once TopLevelWindowDestroyed shuts down and closes the listener, which ends
    // this thread.
    if (client < 0)
      break;
    // One thread per client, so a slow asker does not hold up further accepts.
    std::thread(Answer, client, className).detach();
  }
}

bool IsBuiltInClass(std::u16string_view className) {
  return LowerCase(className) == LowerCase(kMenuBarClass) || LowerCase(className) == LowerCase(kCommandBarClass);
}

} // namespace

namespace detail {

void TopLevelWindowCreated(HWND, const std::u16string& className) {
  if (IsBuiltInClass(className))
    return;
  const std::u16string key = LowerCase(className);
  std::lock_guard lock(Registry().Lock);
  // One listener per class, however many windows of it this process shows.
  if (Registry().Listeners.count(key))
    return;
  const std::string path = SocketPath(className);
  // Another live process already owns the class on this device.
  if (Ask(path, "ping\n").starts_with("pid "))
    return;
  sockaddr_un address;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || !Address(path, address))
    return;
  // bind fails on an existing path, so any leftover file is removed first.
  unlink(path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
    close(listener);
    return;
  }
  Registry().Listeners[key] = listener;
  std::thread(Listen, listener, key).detach();
}

void TopLevelWindowDestroyed(HWND, const std::u16string& className) {
  const std::u16string key = LowerCase(className);
  // Keeps listening while this process still shows a window of the class.
  if (LocalWindowOfClass(key) != 0)
    return;
  std::lock_guard lock(Registry().Lock);
  const auto found = Registry().Listeners.find(key);
  if (found == Registry().Listeners.end())
    return;
  // shutdown wakes the accept blocked in Listen.
  shutdown(found->second, SHUT_RDWR);
  close(found->second);
  unlink(SocketPath(className).c_str());
  Registry().Listeners.erase(found);
}

HWND FindRemoteWindow(std::u16string_view className) {
  const std::string answer = Ask(SocketPath(className), "ping\n");
  // A ping answered with this process's own pid is not a remote window.
  if (!answer.starts_with("pid ") || answer == "pid " + std::to_string(getpid()))
    return 0;
  std::lock_guard lock(Registry().Lock);
  const std::u16string key = LowerCase(className);
  auto& remote = Registry().Remote;
  // A class asked about again gets its earlier proxy handle.
  for (size_t i = 0; i < remote.size(); ++i)
    if (remote[i] == key)
      return kFirstRemoteHandle + static_cast<HWND>(i);
  remote.push_back(key);
  return kFirstRemoteHandle + static_cast<HWND>(remote.size() - 1);
}

bool IsRemoteWindow(HWND window) { return window >= kFirstRemoteHandle; }

bool RaiseRemoteWindow(HWND window) {
  std::u16string className;
  {
    std::lock_guard lock(Registry().Lock);
    const size_t index = window - kFirstRemoteHandle;
    // A handle whose index lies past Remote names no known class.
    if (index >= Registry().Remote.size()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    className = Registry().Remote[index];
  }
  // The class is copied under the lock, but the round trip runs after it is released; success
  // means the peer answered "ok".
  return Ask(SocketPath(className), "raise\n") == "ok";
}

} // namespace detail

} // namespace vexlor::platform
