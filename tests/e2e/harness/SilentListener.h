// A port of 127.0.0.1 whose connections the kernel takes and nobody answers: a client stays connecting,
// waiting for an FTP greeting or an HTTP answer that never comes. Open from construction to destruction.
#pragma once

#include <string>

namespace vorn::e2e {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string FtpUrl() const;   // "ftp://127.0.0.1:PORT/"
  std::string HttpUrl() const;  // "http://127.0.0.1:PORT/"

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace vorn::e2e
