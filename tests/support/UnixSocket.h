#pragma once

// A UNIX socket bound at a path, for tests that meet one in a folder.

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexlor::testing {

// The socket's descriptor, or -1 when it could not be bound.
inline int BindUnixSocket(const std::string& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (sock >= 0) close(sock);
    return -1;
  }
  return sock;
}

} // namespace vexlor::testing
