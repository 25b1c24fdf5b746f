/*
 * Plays one scripted reply to each client in turn, then misbehaves in the way after_ selects. The
 * constructor binds the port and starts a thread in Serve, which accepts a connection, lets Answer
 * run it to its end and closes it. The waits and send loops check stopping_, so the destructor can
 * join the thread before it closes the listener.
 */
#include "harness/FaultyHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "harness/ServerSupport.h"

namespace vorn::e2e {

FaultyHttpServer::FaultyHttpServer(uint64_t announced_length, std::string sent, After after,
                                   std::chrono::milliseconds trickle_interval, std::string status)
    : announced_length_(announced_length),
      sent_(std::move(sent)),
      after_(after),
      trickle_interval_(trickle_interval),
      status_(std::move(status)) {
  KeepTrafficLocal();
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back into
  // address for Url().
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("the faulty server cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&FaultyHttpServer::Serve, this);
}

FaultyHttpServer::~FaultyHttpServer() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

std::string FaultyHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

bool FaultyHttpServer::WaitReadable(int fd) {
  pollfd poll_fd{fd, POLLIN, 0};
  while (!stopping_) {
    if (poll(&poll_fd, 1, 20) > 0) return true;
  }
  return false;
}

void FaultyHttpServer::Serve() {
  while (WaitReadable(listener_)) {
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Runs on the accepting thread, so a stalled or trickling client keeps later ones waiting in
    // the listen queue.
    Answer(connection);
    close(connection);
  }
}

void FaultyHttpServer::Answer(int connection) {
  std::string request;
  char buffer[4096];
  // Reads to the blank line that ends the request head; its content is not looked at, and a client
  // that leaves earlier is not counted.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(connection)) return;
    ssize_t count = read(connection, buffer, sizeof(buffer));
    if (count <= 0) return;
    request.append(buffer, static_cast<size_t>(count));
  }
  ++requests_;
  // Without a length the client can tell the end of the body only by the connection closing, so an
  // endless body breaks no promise.
  std::string length =
      after_ == After::kEndless ? "" : "Content-Length: " + std::to_string(announced_length_) + "\r\n";
  std::string reply = "HTTP/1.1 " + status_ + "\r\nContent-Type: application/octet-stream\r\n" + length +
                      "Connection: close\r\n\r\n" + sent_;
  // Gives false when the client has gone or the server stops; the latter is what ends the endless
  // loop below while a client keeps reading.
  auto send_all = [this, connection](const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t count = send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (count <= 0 || stopping_) return false;
      done += static_cast<size_t>(count);
    }
    return true;
  };
  if (!send_all(reply)) return;
  if (after_ == After::kEndless) {
    while (send_all(sent_)) {
    }
    return;
  }
  if (after_ == After::kTrickle) {
    // One byte each interval, until the client closes its end or the server stops.
    pollfd poll_fd{connection, POLLIN, 0};
    for (;;) {
      auto next = std::chrono::steady_clock::now() + trickle_interval_;
      while (std::chrono::steady_clock::now() < next) {
        if (stopping_) return;
        // Input from the client is read and dropped; a result of 0 or less means that it closed or
        // failed. Polling for 10 ms at a time keeps both this and a stop from waiting out a long
        // interval.
        if (poll(&poll_fd, 1, 10) > 0 && read(connection, buffer, sizeof(buffer)) <= 0) return;
      }
      if (!send_all("x")) return;
    }
  }
  if (after_ == After::kStall) {
    // Silent until the client closes its end (read gives 0) or the server stops.
    while (WaitReadable(connection) && read(connection, buffer, sizeof(buffer)) > 0) {
    }
  }
}

}  // namespace vorn::e2e
