#include "harness/DelayingProxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness/ServerSupport.h"

namespace vorn::e2e {
namespace {

// Without this, an answer relayed in two pieces waits for the client's delayed acknowledgement of the
// first (about 40 ms), which a real server's answer does not.
void SendAtOnce(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SendAll(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t count = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

DelayingProxy::DelayingProxy(int upstream_port, std::chrono::milliseconds delay)
    : upstream_port_(upstream_port), delay_(delay) {
  KeepTrafficLocal();
  listener_ = ListenOnLocalPort(port_, "the delaying proxy");
  thread_ = std::thread(&DelayingProxy::Run, this);
}

DelayingProxy::~DelayingProxy() {
  stopping_ = true;
  thread_.join();
  for (std::thread& session : sessions_) session.join();
  close(listener_);
}

std::string DelayingProxy::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Polls in short steps so that the destructor's stop is seen soon.
bool DelayingProxy::WaitReadable(int fd) {
  pollfd poll_fd{fd, POLLIN, 0};
  while (!stopping_) {
    if (poll(&poll_fd, 1, 20) > 0) return true;
  }
  return false;
}

void DelayingProxy::Run() {
  while (WaitReadable(listener_)) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    sessions_.emplace_back([this, client] {
      Relay(client);
      close(client);
    });
  }
}

// One thread per connection is enough: a client sends a request and then waits for its answer, so nothing
// comes from the server while a request is held. A request's head arrives in one read, and so is held once.
void DelayingProxy::Relay(int client) {
  int server = ConnectToLocalPort(upstream_port_);
  if (server < 0) return;
  SendAtOnce(client);
  SendAtOnce(server);
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[65536];
  while (!stopping_) {
    if (poll(ends, 2, 20) <= 0) continue;
    if (ends[0].revents) {
      ssize_t count = read(client, buffer, sizeof buffer);
      if (count <= 0) break;
      std::this_thread::sleep_for(delay_);
      if (!SendAll(server, buffer, static_cast<size_t>(count))) break;
    }
    if (ends[1].revents) {
      ssize_t count = read(server, buffer, sizeof buffer);
      if (count <= 0 || !SendAll(client, buffer, static_cast<size_t>(count))) break;
    }
  }
  close(server);
}

}  // namespace vorn::e2e
