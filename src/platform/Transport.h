// Fetching one file over HTTP, HTTPS or FTP. The retry and failure rules of a patch run live in the portable
// fetcher; a transport only moves bytes and reports what the server said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorn {

// What the server said about the body, known before its first byte.
struct TransferHead {
  uint64_t offset = 0;    // where the body starts in the file: the resume offset when the server continues
                          // there, 0 when it sends the whole file
  uint64_t total = 0;     // the length of the whole file; 0 when unknown
  std::string validator;  // what identifies this version of the file (ETag, else Last-Modified; the
                          // modification time over FTP); empty when the server names none
};
// Called once before the first byte of the body; returning false aborts the transfer.
using TransferStart = std::function<bool(const TransferHead& head)>;

struct TransferRequest {
  std::string url;       // "http://", "https://" or "ftp://" address of the file
  std::string user;      // FTP login; empty for anonymous
  std::string password;  // FTP password
  // Asks for the file from this byte on (HTTP Range, FTP REST). Over HTTP the server sends the whole file
  // instead when `validator` no longer names its version (If-Range).
  uint64_t resume_from = 0;
  std::string validator;
  TransferStart on_start = nullptr;
};

struct TransferResult {
  // True only when the transfer ended cleanly and, where the server stated a length, that many bytes
  // arrived. A transfer cut short is never complete.
  bool complete = false;
  int response_code = -1;  // HTTP status or last FTP reply code; -1 when no response arrived
  std::string error;       // the reason when not complete, for logs and status texts
  // The transfer ended because the server was too slow: silent for the stall time-out, or below the
  // minimum rate for its window.
  bool too_slow = false;
};

// Receives the body as it arrives; returning false aborts the transfer.
using TransferSink = std::function<bool(const void* data, size_t size)>;
// Reports bytes received so far and the announced total (0 when unknown); returning false aborts.
using TransferProgress = std::function<bool(uint64_t received, uint64_t total)>;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                             const TransferProgress& progress) = 0;
  // Ends the transfer in flight at once and every later one before it starts; any thread may call it. The
  // run is stopping: nothing waits for the network any more.
  virtual void Cancel() = 0;
};

struct TransportSettings {
  int connect_timeout_ms = 0;  // from the TimeOut setting; 0 leaves the library's own connect time-out
  // A transfer fails when, once connected, the server sends nothing for this long, so a server that
  // stops answering cannot hold the run forever. Independent of TimeOut: a slow but healthy server that
  // pauses longer than the connect time-out between blocks must not fail.
  int stall_timeout_ms = kStallTimeoutMs;
  // And when, once connected, fewer bytes arrive over a whole window than this rate asks for (headers
  // count): a server that trickles is not waited on for good. A player's slowest honest line is many times
  // faster.
  uint64_t min_bytes_per_second = kMinBytesPerSecond;
  int low_speed_window_ms = kLowSpeedWindowMs;

  static constexpr int kStallTimeoutMs = 60000;
  static constexpr uint64_t kMinBytesPerSecond = 1024;
  static constexpr int kLowSpeedWindowMs = 60000;

  // Why a transfer that was too slow failed, for logs and status texts.
  std::string StallText() const {
    return "the server sent nothing for " + std::to_string(stall_timeout_ms) + " ms";
  }
  std::string LowSpeedText() const {
    return "the server sent less than " + std::to_string(min_bytes_per_second) + " bytes a second for " +
           std::to_string(low_speed_window_ms) + " ms";
  }

  // The settings of a run whose TimeOut setting is `timeout_ms` (0 when not set).
  static TransportSettings ForTimeOut(int timeout_ms) {
    TransportSettings settings;
    settings.connect_timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
    return settings;
  }
};

// The platform's transport (libcurl on Linux, WinINet on Windows). One transport is one connection to a
// server: one download at a time, its connection (HTTP keep-alive, FTP login) kept for the next download
// and re-established when lost. Several transports may download at once, each on its own thread.
// HTTPS certificates are checked against the system's store; the environment variable VORN_CA_FILE may
// name a PEM file of further certificate authorities to trust.
std::unique_ptr<Transport> CreateTransport(const TransportSettings& settings);

// Makes the transport of one more connection: a run that downloads several files at once has one for each.
using TransportFactory = std::function<std::unique_ptr<Transport>()>;
// The platform's transports, all with `settings`.
inline TransportFactory PlatformTransports(const TransportSettings& settings) {
  return [settings] { return CreateTransport(settings); };
}

}  // namespace vorn
