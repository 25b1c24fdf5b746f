// nginx serving a folder chosen by the test over HTTP and HTTPS on free ports of 127.0.0.1, with a
// certificate made for this run. Besides the folder's files it answers:
//   /moved/NAME   302 redirect to /NAME
//   /slow/NAME    NAME at 150 KB/s
//   /loop         302 redirect to itself
//   /status/CODE  that status, for CODE 401, 403, 404, 500, 502, 503
// Started by the constructor, stopped by the destructor. Needs nginx and openssl on PATH or in /usr/sbin.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/ChildProcess.h"
#include "support/TempDir.h"

namespace vorn::e2e {

class WebServer {
 public:
  // Serves `root`, which becomes readable by the server's unprivileged workers. Throws
  // std::runtime_error when nginx cannot be started.
  explicit WebServer(const std::string& root);

  std::string HttpUrl() const;   // "http://127.0.0.1:PORT/"
  std::string HttpsUrl() const;  // "https://127.0.0.1:PORT/"
  int HttpPort() const { return http_port_; }
  // PEM file of the authority that signed the HTTPS certificate; give it to the patcher as VORN_CA_FILE.
  std::string CaFile() const { return work_.Path("ca.pem"); }

  // One line per request so far: METHOD URI STATUS BODY-BYTES "USER-AGENT", the URI as sent (encoded).
  std::vector<std::string> AccessLog() const;
  // Requests so far whose URI (as sent) is exactly `uri`, e.g. "/data%20042.gpf".
  int CountRequests(const std::string& uri) const;

 private:
  void MakeCertificate();

  TempDir work_;
  int http_port_ = 0;
  int https_port_ = 0;
  std::unique_ptr<ChildProcess> nginx_;
};

}  // namespace vorn::e2e
