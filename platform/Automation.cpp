/*
 * Accepts line-based commands over a UNIX stream socket and carries them out on the user
 * interface. StartAutomation binds the socket and starts a detached Listen thread. Listen gives
 * each accepted client its own detached Serve thread. Serve splits the incoming bytes into lines,
 * passes each line to ExecuteAutomationCommand and writes back its answer followed by a newline.
 * gBusy counts the commands between execution and write, and an exit handler waits briefly for it
 * to reach zero. StopAutomation closes the listening socket, which ends the Listen loop, and
 * removes the socket file; gLock keeps starts and stops from overlapping.
 */
#include "platform/Automation.h"

#include "core/Unicode.h"
#include "platform/Display.h"
#include "platform/Input.h"
#include "platform/MessageBox.h"
#include "platform/WindowsInternal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vexlor::platform {

namespace {

// -1 while no listener runs; otherwise the listening descriptor. It is atomic because
// AutomationActive reads it without taking gLock.
std::atomic<int> gListener{-1};
// Commands being executed; the process waits for them at exit so that their
// answers (such as the "ok" of the command that ended the program) get out.
std::atomic<int> gBusy{0};
// Kept so that StopAutomation can remove the socket file it bound.
std::string gSocketPath;
// Serialises StartAutomation and StopAutomation, so two starts cannot both pass the check on
// gListener.
std::mutex gLock;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonString(const std::u16string& text) { return JsonString(Utf16ToUtf8(text)); }

// An empty error string means success and gives the bare "ok".
std::string Answer(const std::string& error) { return error.empty() ? "ok" : "error: " + error; }

// These names are both printed by Boxes and matched by AnswerBox, so a button can be answered with
// the same word it is listed under. An unknown value gives "?", which AnswerBox never accepts.
const char* ButtonName(int button) {
  switch (button) {
  case IDOK: return "OK";
  case IDCANCEL: return "Cancel";
  case IDABORT: return "Abort";
  case IDRETRY: return "Retry";
  case IDIGNORE: return "Ignore";
  case IDYES: return "Yes";
  case IDNO: return "No";
  default: return "?";
  }
}

// Produces a JSON array of objects. A comma is added only once the text holds more than the
// opening bracket, that is, before every entry after the first.
std::string Boxes() {
  std::string out = "[";
  for (const TMessageBoxInfo& box : OpenMessageBoxes()) {
    out += out.size() > 1 ? "," : "";
    out += "{\"caption\":" + JsonString(box.Caption) + ",\"text\":" + JsonString(box.Text) + ",\"buttons\":[";
    const std::vector<int> buttons = MessageBoxButtons(box.Type);
    for (size_t i = 0; i < buttons.size(); ++i)
      out += (i ? "," : "") + JsonString(std::string(ButtonName(buttons[i])));
    out += "],\"icon\":" + JsonString(std::string(MessageBoxIconName(box.Type))) + "}";
  }
  return out + "]";
}

// The name has to match exactly, including case; for example "yes" is rejected while "Yes" is
// accepted.
std::string AnswerBox(const std::string& name) {
  for (int button : {IDOK, IDCANCEL, IDYES, IDNO, IDABORT, IDRETRY, IDIGNORE})
    if (name == ButtonName(button))
      return Answer(InputAnswerBox(button));
  return Answer("unknown button " + name);
}

// The caller must hold detail::Lock. A child counts as visible only if every ancestor found is
// visible too, and a child whose parent handle is no longer found counts as visible.
bool VisibleLocked(const detail::TWindow& window) {
  if (!(window.Style & WS_VISIBLE))
    return false;
  if (!(window.Style & WS_CHILD))
    return true;
  const auto parent = detail::FindWindowLocked(window.Parent);
  return !parent || VisibleLocked(*parent);
}

// The lock is held for the whole walk, so the listed windows and their parent links come from one
// consistent moment. Width and height are derived from Bounds, and style is printed as a decimal
// number.
std::string Tree() {
  std::string out = "[";
  std::lock_guard lock(detail::Lock());
  for (const auto& window : detail::AllWindowsLocked()) {
    const RECT& b = window->Bounds;
    const bool visible = VisibleLocked(*window);
    out += out.size() > 1 ? "," : "";
    out += "{\"handle\":" + std::to_string(window->Handle) + ",\"parent\":" + std::to_string(window->Parent) +
           ",\"class\":" + JsonString(window->ClassName) + ",\"text\":" + JsonString(window->Text) +
           ",\"left\":" + std::to_string(b.left) + ",\"top\":" + std::to_string(b.top) +
           ",\"width\":" + std::to_string(b.right - b.left) + ",\"height\":" + std::to_string(b.bottom - b.top) +
           ",\"visible\":" + (visible ? "true" : "false") + ",\"style\":" + std::to_string(window->Style) + "}";
  }
  return out + "]";
}

// Message boxes are searched first, without the window lock; windows are searched under it, and
// hidden ones are skipped. An empty needle matches as soon as any box or visible window exists.
bool SomeTextContains(const std::u16string& needle) {
  for (const TMessageBoxInfo& box : OpenMessageBoxes())
    if (box.Text.find(needle) != std::u16string::npos)
      return true;
  std::lock_guard lock(detail::Lock());
  for (const auto& window : detail::AllWindowsLocked())
    if (window->Text.find(needle) != std::u16string::npos && VisibleLocked(*window))
      return true;
  return false;
}

// The text is split off at the last space, so the text itself may contain spaces: "wait Saved file
// 2.5" waits up to 2.5 seconds for "Saved file". The number must use up the rest of the line and
// must not be negative. With zero the text is checked once before the timeout is given. Otherwise
// the text is polled every 20 ms.
std::string Wait(const std::string& argument) {
  const size_t space = argument.find_last_of(' ');
  if (space == std::string::npos)
    return Answer("usage: wait TEXT SECONDS");
  char* end = nullptr;
  const double seconds = std::strtod(argument.c_str() + space + 1, &end);
  if (end == argument.c_str() + space + 1 || *end != 0 || seconds < 0)
    return Answer("usage: wait TEXT SECONDS");
  const std::u16string needle = Utf8ToUtf16(argument.substr(0, space));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (SomeTextContains(needle))
      return "ok";
    if (std::chrono::steady_clock::now() >= deadline)
      return Answer("timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The whole argument, spaces included, is taken as the file name.
std::string Screenshot(const std::string& file) {
  std::string error;
  if (file.empty())
    return Answer("usage: screenshot FILE");
  return Display().SaveScreenshot(file, error) ? "ok" : Answer(error);
}

std::string Click(const std::string& text) {
  const HWND window = FindWindowByText(Utf8ToUtf16(text));
  return window == 0 ? Answer("no visible control with that text") : Answer(InputClickWindow(window));
}

// The trailing %c catches extra words after the two numbers: "10 20" scans 2 values and is
// accepted, while "10 20 x" scans 3 and is rejected.
std::string ClickAt(const std::string& argument) {
  int x = 0, y = 0;
  char rest = 0;
  if (std::sscanf(argument.c_str(), "%d %d %c", &x, &y, &rest) != 2)
    return Answer("usage: clickat X Y");
  return Answer(Display().Press(x, y));
}

// The item whose text is Text in the focused combo box, chosen from its list.
std::string Choose(const std::string& text) {
  // Only a combo box that has the keyboard focus can be chosen from. The items are compared in
  // full and exactly, and the first match wins.
  const HWND combo = GetFocus();
  if (combo == 0 || GetClassNameW(combo) != kComboBoxClass)
    return Answer("no combo box has the focus");
  const std::u16string wanted = Utf8ToUtf16(text);
  const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    std::u16string item(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, index, 0)), u'\0');
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item.data()));
    if (item == wanted)
      return Answer(InputChooseComboItem(combo, index));
  }
  return Answer("the combo box has no such item");
}

// Left maps to soft key 0 and right to soft key 1; nothing else is accepted.
std::string SoftKey(const std::string& which) {
  if (which == "left")
    return Answer(InputSoftKey(0));
  if (which == "right")
    return Answer(InputSoftKey(1));
  return Answer("usage: softkey left|right");
}

// Input is read in chunks of up to 4096 bytes and kept until a newline completes a line, so one
// command may arrive across several reads. A trailing carriage return is removed so CRLF clients
// work. Bytes after the last newline are dropped when the peer closes. gBusy covers both execution
// and write, so the exit handler waits until the answer has gone out. A failed write ends the
// session.
void Serve(int client) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(client, chunk, sizeof chunk);
    if (count <= 0)
      break;
    buffer.append(chunk, static_cast<size_t>(count));
    for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      ++gBusy;
      const std::string answer = ExecuteAutomationCommand(line) + "\n";
      const bool written = write(client, answer.data(), answer.size()) >= 0;
      --gBusy;
      if (!written)
        break;
    }
  }
  close(client);
}

// Waits at most two seconds, polling every 5 ms, so a command that never finishes cannot hold up
// exit for longer.
void FinishCommandsAtExit() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (gBusy > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// accept fails once StopAutomation shuts the socket down, and that failure ends the loop. Because
// each client is served on its own thread, a slow command such as wait does not block other
// clients.
void Listen(int listener) {
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0)
      break;
    std::thread(Serve, client).detach();
  }
}

} // namespace

// The command word runs up to the first space and the argument is everything after it. Command
// names must match exactly, in lower case. For toolbutton, atoi turns a non-numeric argument into
// 0.
std::string ExecuteAutomationCommand(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "softkey")
    return SoftKey(argument);
  if (command == "menu")
    return Answer(InputChooseMenuItem(Utf8ToUtf16(argument)));
  if (command == "click")
    return Click(argument);
  if (command == "clickat")
    return ClickAt(argument);
  if (command == "choose")
    return Choose(argument);
  if (command == "type")
    return Answer(InputType(Utf8ToUtf16(argument)));
  if (command == "boxes")
    return Boxes();
  if (command == "answer")
    return AnswerBox(argument);
  if (command == "tree")
    return Tree();
  if (command == "wait")
    return Wait(argument);
  if (command == "screenshot")
    return Screenshot(argument);
  if (command == "ok")
    return Answer(InputOk());
  if (command == "toolbutton")
    return Answer(InputToolButton(std::atoi(argument.c_str())));
  return Answer("unknown command " + command);
}

// The path must be shorter than sun_path, which leaves room for the terminating zero that the
// zero-initialised address supplies. Any old file at the path is unlinked before bind, which would
// otherwise fail. The static makes the exit handler register only once, however often automation
// is restarted.
bool StartAutomation(const std::string& socketPath) {
  std::lock_guard lock(gLock);
  sockaddr_un address{};
  if (gListener >= 0 || socketPath.size() >= sizeof address.sun_path)
    return false;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0)
    return false;
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, socketPath.size());
  unlink(socketPath.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) {
    close(listener);
    return false;
  }
  gListener = listener;
  gSocketPath = socketPath;
  std::thread(Listen, listener).detach();
  static const int registered = std::atexit(FinishCommandsAtExit);
  (void)registered;
  return true;
}

void StopAutomation() {
  std::lock_guard lock(gLock);
  // The exchange claims the descriptor before it is closed, so a second call finds -1 and returns.
  const int listener = gListener.exchange(-1);
  if (listener < 0)
    return;
  shutdown(listener, SHUT_RDWR);
  close(listener);
  unlink(gSocketPath.c_str());
  // Boxes waiting for an answer that now cannot come take their default answer.
  WakeMessageWaiters();
}

// Reads the atomic without gLock, so the answer can change straight after it is read.
bool AutomationActive() { return gListener >= 0; }

namespace detail {

// call_once makes only the first call read VEXLOR_AUTOMATION. An unset or empty variable starts
// nothing, and a failed start is only reported on stderr.
void StartAutomationFromEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("VEXLOR_AUTOMATION");
    if (path && *path && !StartAutomation(path))
      std::fprintf(stderr, "cannot listen for automation on %s\n", path);
  });
}

} // namespace detail

} // namespace vexlor::platform
