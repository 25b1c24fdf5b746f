#include "harness/ServerSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vorn::e2e {
namespace {

sockaddr_in LocalAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Binds a socket to `port` of 127.0.0.1 (0: any) and returns the port it got, or -1.
int BindLocalPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = LocalAddress(port);
  socklen_t length = sizeof(address);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

}  // namespace

void KeepTrafficLocal() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost", 1);
}

int FreeLocalPort() {
  int port = BindLocalPort(0);
  if (port < 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;
}

bool IsLocalPortFree(int port) {
  return BindLocalPort(port) == port;
}

int ListenOnLocalPort(int& port, const std::string& who) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LocalAddress(0);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error(who + " cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLocalPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LocalAddress(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool WaitUntilListening(int port, ChildProcess& server) {
  for (int waited_ms = 0; waited_ms < 10000 && server.Running(); waited_ms += 10) {
    int fd = ConnectToLocalPort(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string FillTemplate(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    std::string marker = "@" + key + "@";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

void MakeReadableByAll(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path folder = fs::absolute(path);
  fs::permissions(folder, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  for (; folder != folder.root_path(); folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
}

std::string ConfigTemplate(const std::string& name) {
  std::string text = ReadTextFile(std::string(VORN_E2E_CONF_DIR) + "/" + name);
  if (text.empty()) throw std::runtime_error("missing config template " + name);
  return text;
}

}  // namespace vorn::e2e
