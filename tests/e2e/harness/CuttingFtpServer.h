// An FTP server of the tests' own on 127.0.0.1 (passive mode, any login), serving files the test gives it.
// The first download is cut after a set number of bytes: the server closes the data and the control
// connection without an answer, as a server that restarts does. Every later download serves what it is asked
// for, from the offset a REST gives. Unlike vsftpd with a rate limit and a timed restart, the cut lands at
// the same byte whatever the speed of the machine.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::e2e {

class CuttingFtpServer {
 public:
  explicit CuttingFtpServer(size_t cut_after);
  ~CuttingFtpServer();
  CuttingFtpServer(const CuttingFtpServer&) = delete;
  CuttingFtpServer& operator=(const CuttingFtpServer&) = delete;

  void Serve(const std::string& name, const std::string& content);
  std::string Url() const;  // "ftp://127.0.0.1:PORT/"

  // Commands received so far, in order, e.g. "SIZE p1.rgz", "REST 1000", "RETR p1.rgz".
  std::vector<std::string> Commands() const;
  int LoginCount() const;
  // Bytes sent by each download, in order, the cut one included.
  std::vector<uint64_t> DownloadedBytes() const;

 private:
  void Run();
  void Session(int control);
  // Sends the file from `offset` over a data connection accepted on `passive`; false when it was cut.
  bool Send(int control, int passive, const std::string& name, uint64_t offset);

  size_t cut_after_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  bool cut_done_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> commands_;
  std::vector<uint64_t> downloaded_;
  int logins_ = 0;
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

}  // namespace vorn::e2e
