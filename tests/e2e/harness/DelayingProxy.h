// A relay on 127.0.0.1 in front of another local port that holds what a client sends for a set time before
// passing it on, so every request takes as long as one round trip to a distant server would; answers pass
// at once. Runs on its own threads from construction to destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorn::e2e {

class DelayingProxy {
 public:
  DelayingProxy(int upstream_port, std::chrono::milliseconds delay);
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  std::string Url() const;  // "http://127.0.0.1:PORT/"

 private:
  void Run();
  void Relay(int client);
  bool WaitReadable(int fd);

  int upstream_port_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

}  // namespace vorn::e2e
