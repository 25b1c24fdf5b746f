// Fetching one file over HTTP, HTTPS or FTP. The retry and failure rules of a patch run live in the portable
// fetcher; a transport only moves bytes and reports what the server said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorn {

struct TransferRequest {
  std::string url;       // "http://", "https://" or "ftp://" address of the file
  std::string user;      // FTP login; empty for anonymous
  std::string password;  // FTP password
};

struct TransferResult {
  // True only when the transfer ended cleanly and, where the server stated a length, that many bytes
  // arrived. A transfer cut short is never complete.
  bool complete = false;
  int response_code = -1;  // HTTP status or last FTP reply code; -1 when no response arrived
  std::string error;       // the reason when not complete, for logs and status texts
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
};

struct TransportSettings {
  int connect_timeout_ms = 30000;  // from the TimeOut setting
  // A transfer fails when, once connected, the server sends nothing for this long, so a server that
  // stops answering cannot hold the run forever.
  int stall_timeout_ms = 60000;

  // The settings of a run whose TimeOut setting is `timeout_ms` (0 when not set): an operator's time-out
  // bounds both the wait for a connection and a silence in the middle of a transfer.
  static TransportSettings ForTimeOut(int timeout_ms) {
    TransportSettings settings;
    if (timeout_ms > 0) settings.connect_timeout_ms = settings.stall_timeout_ms = timeout_ms;
    return settings;
  }
};

// The platform's transport (libcurl on Linux, WinINet on Windows). One transport keeps its FTP connection
// for the next download and re-establishes it when lost. Not thread-safe: one download at a time.
// HTTPS certificates are checked against the system's store; the environment variable VORN_CA_FILE may
// name a PEM file of further certificate authorities to trust.
std::unique_ptr<Transport> CreateTransport(const TransportSettings& settings);

}  // namespace vorn
