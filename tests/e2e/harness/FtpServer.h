// vsftpd serving a folder chosen by the test, read-only, on free ports of 127.0.0.1 (passive mode only),
// to anonymous users and to the user kUser with kPassword (a system user created on first use; this needs
// root, as vsftpd does). Every command the server receives is logged for the test to inspect.
// Started by the constructor, stopped by the destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/ChildProcess.h"
#include "support/TempDir.h"

namespace vorn::e2e {

class FtpServer {
 public:
  static constexpr char kUser[] = "vornftp";
  static constexpr char kPassword[] = "vorn-e2e-pass";

  // Serves `root`, which becomes readable by all, sending at most `max_rate` bytes a second per transfer
  // (0: as fast as it can), to at most `max_per_ip` connections at once (0: any number; beyond, a client
  // is greeted with 421). Throws std::runtime_error when vsftpd cannot start.
  explicit FtpServer(const std::string& root, int max_rate = 0, int max_per_ip = 0);

  std::string Url() const;      // "ftp://127.0.0.1:PORT/", anonymous
  std::string UserUrl() const;  // "ftp://vornftp:vorn-e2e-pass@127.0.0.1:PORT/"
  // The served folder by its absolute path with the user's login, as a patcher's file_url names it: the
  // patcher changes to the address's directory from the root, not from where the login lands.
  std::string UserSiteUrl() const;  // "ftp://vornftp:vorn-e2e-pass@127.0.0.1:PORT/ROOT/"

  // Logins so far: a client that keeps its connection logs in once for many downloads.
  int LoginCount() const;
  // Commands received so far, in order, e.g. "SIZE data.gpf", "RETR data.gpf".
  std::vector<std::string> Commands() const;

  // Stops the server with every open session, and starts it again on the same ports, as a server restart
  // does: clients must connect anew. While stopped, connections are refused.
  void Stop();
  void Start();
  void Restart() {
    Stop();
    Start();
  }
  // Bytes sent by the downloads that ended, in order, as the server logged them.
  std::vector<uint64_t> DownloadedBytes() const;

 private:
  std::string Log() const;

  std::string root_;
  TempDir work_;
  int port_ = 0;
  int passive_port_ = 0;
  int max_rate_ = 0;
  int max_per_ip_ = 0;
  std::string history_;  // the log of the runs before the last restart
  std::unique_ptr<ChildProcess> vsftpd_;
};

}  // namespace vorn::e2e
