#pragma once

#include <string>

// Remote control of the user interface over a UNIX socket (VEXLOR_AUTOMATION):
// one command per line, one answer line per command, so that tests and
// scripts can act as the user whatever the display. The protocol is in the
// README ("UI automation").
namespace vexlor::platform {

// Runs one command line and gives its answer line (without the newline).
std::string ExecuteAutomationCommand(const std::string& line);
// Listens on a socket path (an old socket file there is replaced); false when
// that fails or a listener already runs.
bool StartAutomation(const std::string& socketPath);
void StopAutomation();
// True while a listener runs: message boxes then wait for an answer.
bool AutomationActive();

} // namespace vexlor::platform
