// An HTTP/1.1 server on 127.0.0.1 that serves files from memory the way a real server does (keep-alive,
// ETag, Range with If-Range), and misbehaves as a script says: refuse connections for a while, answer 502
// for a while, cut the first transfer of a file after some bytes, stall in the middle of a body, ignore
// Range and send the whole file, or send another part than asked for. It logs what it received and sent, so a
// test can tell how many requests, connections and body bytes a download took. Runs on its own thread from
// construction to destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::e2e {

class FlakyHttpServer {
 public:
  struct Script {
    std::chrono::milliseconds refuse_for{0};       // the port is closed this long after construction
    std::chrono::milliseconds bad_gateway_for{0};  // then every request gets 502 until this long after it
    size_t cut_after = 0;    // the first answer of each file closes the connection after this many body bytes
    size_t stall_after = 0;  // every answer goes silent after this many body bytes (kept open)
    bool ignore_range = false;  // answer 200 with the whole file to a Range request
    size_t range_shift = 0;     // answer a Range request with the part from this many bytes before it
    // The first this many requests are answered only once all of them have arrived, on as many connections
    // at once; when they do not within kTogetherWait, those that waited get 503.
    size_t together = 0;
    int port = 0;  // listen here (a restarted server); 0: a free port
  };
  struct Request {
    std::string path;
    std::string range;     // the Range header, empty when none
    std::string if_range;  // the If-Range header
    int status = 0;
    size_t body_bytes = 0;  // body bytes sent
    int connection = 0;     // which connection it came on, counting from 1
  };

  static constexpr std::chrono::seconds kTogetherWait{20};

  explicit FlakyHttpServer(Script script);
  ~FlakyHttpServer();
  FlakyHttpServer(const FlakyHttpServer&) = delete;
  FlakyHttpServer& operator=(const FlakyHttpServer&) = delete;

  // Serves `content` at "/" + name with an ETag of its own.
  void Serve(const std::string& name, const std::string& content);
  std::string Url() const;  // "http://127.0.0.1:PORT/"
  int Port() const { return port_; }
  std::vector<Request> Requests() const;
  int Connections() const { return connections_; }

 private:
  void Listen();
  void Run();
  void Answer(int connection, int number);
  bool WaitReadable(int fd, int timeout_ms = 20);
  bool SendAll(int fd, const std::string& bytes);

  Script script_;
  std::chrono::steady_clock::time_point start_;
  int port_ = 0;
  int listener_ = -1;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, bool> cut_done_;
  std::vector<Request> requests_;
  std::condition_variable arrived_;
  size_t held_ = 0;  // of the first Script::together requests, those that have arrived
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> sessions_;
  std::thread thread_;
};

}  // namespace vorn::e2e
