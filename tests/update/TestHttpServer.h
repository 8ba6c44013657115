#pragma once

// A small HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing,
// for tests that need a real server. Each path can be told to misbehave:
// any status, no length, a body cut short, silence, a slow trickle, no end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexlor::testing {

struct THttpRoute {
  THttpRoute() = default;
  THttpRoute(int status, std::string body, std::vector<std::string> headers = {})
      : Status(status), Body(std::move(body)), Headers(std::move(headers)) {}

  int Status = 200;
  std::string Body;
  // Extra header lines, such as "Location: /other".
  std::vector<std::string> Headers;
  bool SendLength = true;
  // Send only this many bytes of the body, then close (or fall silent); the
  // announced length stays that of the whole body.
  size_t CutAfter = std::string::npos;
  // Read the request and then send nothing at all.
  bool Silent = false;
  // After the bytes up to CutAfter, keep the connection open and silent.
  bool StallAfterCut = false;
  // Send the body in pieces of TrickleChunk bytes with this pause between them.
  std::chrono::milliseconds TrickleDelay{0};
  size_t TrickleChunk = 1;
  // Send the body again and again until the client hangs up.
  bool Endless = false;
};

struct THttpRequest {
  std::string RequestLine;
  std::string Head; // the request line and all header lines, as received
};

class TTestHttpServer {
public:
  TTestHttpServer() {
    // Requests to the test server must never take a detour through a proxy.
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 16) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }

  ~TTestHttpServer() {
    FStop = true;
    FAcceptor.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(FLock);
      connections.swap(FConnections);
    }
    for (std::thread& connection : connections) connection.join();
    close(FListener);
  }

  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }

  void Route(const std::string& path, THttpRoute route) {
    std::lock_guard lock(FLock);
    FRoutes[path] = std::move(route);
  }
  void Serve(const std::string& path, const std::string& body) { Route(path, THttpRoute{200, body}); }
  // Paths without a route are looked up as files under Folder; absent ones get 404.
  void ServeFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(FLock);
    FFolder = folder;
  }

  std::vector<THttpRequest> Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
  }

private:
  void AcceptLoop() {
    while (!FStop) {
      pollfd waiting{FListener, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(FLock);
      FConnections.emplace_back([this, client] {
        Handle(client);
        close(client);
      });
    }
  }

  // Waits up to 20 ms for the peer; false once it closed or the server stops.
  bool PeerStillThere(int client) {
    pollfd waiting{client, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) return !FStop;
    char byte;
    return recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0 && !FStop;
  }

  bool ReadHead(int client, std::string& head) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (FStop) return false;
      pollfd waiting{client, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      head.append(buffer, static_cast<size_t>(got));
    }
    head.resize(head.find("\r\n\r\n"));
    return true;
  }

  bool SendAll(int client, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t result = send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (result <= 0) return false;
      sent += static_cast<size_t>(result);
    }
    return true;
  }

  THttpRoute Find(const std::string& path) {
    std::lock_guard lock(FLock);
    if (const auto route = FRoutes.find(path); route != FRoutes.end()) return route->second;
    if (!FFolder.empty() && path.find("..") == std::string::npos) {
      std::ifstream in(FFolder / path.substr(1), std::ios::binary);
      if (in && std::filesystem::is_regular_file(FFolder / path.substr(1)))
        return THttpRoute{200, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    }
    return THttpRoute{404, "<html>not found</html>"};
  }

  void Handle(int client) {
    std::string head;
    if (!ReadHead(client, head)) return;
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(FLock);
      FRequests.push_back({requestLine, head});
    }
    const size_t space = requestLine.find(' ');
    const std::string path = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    const THttpRoute route = Find(path);
    if (route.Silent) {
      while (PeerStillThere(client)) {}
      return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(route.Status) + " Test\r\nConnection: close\r\n";
    if (route.SendLength) reply += "Content-Length: " + std::to_string(route.Body.size()) + "\r\n";
    for (const std::string& header : route.Headers) reply += header + "\r\n";
    reply += "\r\n";
    if (!SendAll(client, reply)) return;
    const std::string body = route.Body.substr(0, route.CutAfter);
    if (route.TrickleDelay.count() > 0) {
      for (size_t at = 0; at < body.size() && !FStop; at += route.TrickleChunk) {
        if (!SendAll(client, body.substr(at, route.TrickleChunk))) return;
        std::this_thread::sleep_for(route.TrickleDelay);
      }
    } else if (route.Endless) {
      while (!FStop && SendAll(client, body)) {}
      return;
    } else if (!SendAll(client, body)) {
      return;
    }
    if (route.StallAfterCut)
      while (PeerStillThere(client)) {}
    shutdown(client, SHUT_WR);
  }

  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAcceptor;
  mutable std::mutex FLock;
  std::vector<std::thread> FConnections;
  std::map<std::string, THttpRoute> FRoutes;
  std::filesystem::path FFolder;
  std::vector<THttpRequest> FRequests;
};

// A loopback port on which nothing listens: one the system just handed out and took back.
inline uint16_t UnusedLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

} // namespace vexlor::testing
