// An HTTP server on a free port of 127.0.0.1 that answers every request with the same broken reply: a
// 200 status announcing `announced_length` body bytes, followed by `sent` only. Then it closes the
// connection (kClose), keeps it open without sending anything more until the client gives up (kStall), or
// sends one byte more every `trickle_interval` until then (kTrickle). kEndless announces no length and
// sends `sent` over and over until the client gives up.
// Runs on its own thread from construction to destruction; serves one connection at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace vorn::e2e {

class FaultyHttpServer {
 public:
  enum class After { kClose, kStall, kTrickle, kEndless };

  // `status` is the answer's status code and reason.
  FaultyHttpServer(uint64_t announced_length, std::string sent, After after,
                   std::chrono::milliseconds trickle_interval = std::chrono::milliseconds(0),
                   std::string status = "200 OK");
  ~FaultyHttpServer();
  FaultyHttpServer(const FaultyHttpServer&) = delete;
  FaultyHttpServer& operator=(const FaultyHttpServer&) = delete;

  std::string Url() const;  // "http://127.0.0.1:PORT/"; any path gets the same reply
  int RequestCount() const { return requests_; }

 private:
  void Serve();
  void Answer(int connection);
  // Waits until `fd` is readable or the server stops; false when stopping.
  bool WaitReadable(int fd);

  uint64_t announced_length_;
  std::string sent_;
  After after_;
  std::chrono::milliseconds trickle_interval_;
  std::string status_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace vorn::e2e
