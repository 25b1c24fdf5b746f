#include "harness/FtpServer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "harness/ServerSupport.h"

namespace vorn::e2e {
namespace {

// Passive ports per server; one would do for one client, a few spare ones survive TIME_WAIT.
constexpr int kPassivePorts = 4;

// Creates the login user with its password once per machine. Parallel test programs may race here, so
// creation is serialised through a lock file.
void EnsureUser() {
  if (getpwnam(FtpServer::kUser) != nullptr) return;
  int lock = open("/tmp/vorn-e2e-ftp-user.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the FTP user creation");
  TempDir scratch;
  try {
    if (getpwnam(FtpServer::kUser) == nullptr) {
      // A shell listed in /etc/shells: the FTP login service requires one.
      ChildProcess::Run({"/usr/sbin/useradd", "--no-create-home", "--home-dir", "/", "--shell", "/bin/sh",
                         FtpServer::kUser},
                        scratch.Path("useradd.log"));
      WriteTextFile(scratch.Path("password"),
                    std::string(FtpServer::kUser) + ":" + FtpServer::kPassword + "\n");
      ChildProcess::Run({"/bin/sh", "-c", "/usr/sbin/chpasswd < " + scratch.Path("password")},
                        scratch.Path("chpasswd.log"));
    }
  } catch (...) {
    close(lock);
    throw;
  }
  close(lock);
}

// Starting at a random free port, `count` consecutive ports that are all free.
int FreePortRange(int count) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int first = FreeLocalPort();
    bool all_free = first + count <= 65535;
    for (int port = first + 1; all_free && port < first + count; ++port) {
      // A port is free when a listener can be put there; FreeLocalPort only hands out ephemeral ones.
      all_free = IsLocalPortFree(port);
    }
    if (all_free) return first;
  }
  throw std::runtime_error("no range of free ports on 127.0.0.1");
}

}  // namespace

FtpServer::FtpServer(const std::string& root, int max_rate, int max_per_ip)
    : root_(root), max_rate_(max_rate), max_per_ip_(max_per_ip) {
  if (geteuid() != 0) throw std::runtime_error("the FTP server of the tests needs root");
  EnsureUser();
  KeepTrafficLocal();
  MakeReadableByAll(root_);
  std::filesystem::create_directory(work_.Path("empty"));
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLocalPort();
    passive_port_ = FreePortRange(kPassivePorts);
    try {
      Start();
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 4) throw;
    }
  }
}

void FtpServer::Start() {
  WriteTextFile(work_.Path("vsftpd.conf"),
                FillTemplate(ConfigTemplate("vsftpd.conf"),
                             {{"WORK", work_.root()},
                              {"ROOT", root_},
                              {"PORT", std::to_string(port_)},
                              {"PASV_MIN", std::to_string(passive_port_)},
                              {"PASV_MAX", std::to_string(passive_port_ + kPassivePorts - 1)},
                              {"MAX_RATE", std::to_string(max_rate_)},
                              {"MAX_PER_IP", std::to_string(max_per_ip_)}}));
  vsftpd_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/vsftpd", work_.Path("vsftpd.conf")}, work_.Path("vsftpd.out"));
  if (!WaitUntilListening(port_, *vsftpd_)) {
    vsftpd_->Stop();
    throw std::runtime_error("vsftpd did not start: " + ReadTextFile(work_.Path("vsftpd.out")));
  }
}

void FtpServer::Stop() {
  vsftpd_->Stop();
  // vsftpd writes its log from the start again: keep what the first run logged.
  history_ += ReadTextFile(work_.Path("vsftpd.log"));
  std::filesystem::remove(work_.Path("vsftpd.log"));
}

std::string FtpServer::Log() const {
  return history_ + ReadTextFile(work_.Path("vsftpd.log"));
}

std::string FtpServer::Url() const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string FtpServer::UserUrl() const {
  return "ftp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port_) + "/";
}

std::string FtpServer::UserSiteUrl() const {
  return UserUrl() + root_.substr(root_.find_first_not_of('/')) + "/";
}

int FtpServer::LoginCount() const {
  int count = 0;
  for (const std::string& command : Commands()) {
    if (command.starts_with("USER ")) ++count;
  }
  return count;
}

std::vector<std::string> FtpServer::Commands() const {
  // ... [pid 12] FTP command: Client "127.0.0.1", "RETR data.gpf"
  const std::string marker = "FTP command: Client \"127.0.0.1\", \"";
  std::vector<std::string> commands;
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string command = line.substr(at + marker.size());
    if (!command.empty() && command.back() == '"') command.pop_back();
    commands.push_back(command);
  }
  return commands;
}

std::vector<uint64_t> FtpServer::DownloadedBytes() const {
  // ... [pid 12] [ftp] OK DOWNLOAD: Client "127.0.0.1", "/p1.rgz", 160000 bytes, 97.66Kbyte/sec
  std::vector<uint64_t> sent;
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);) {
    if (line.find("OK DOWNLOAD: ") == std::string::npos) continue;
    size_t bytes = line.find(" bytes,");
    size_t start = line.rfind(", ", bytes);
    if (bytes == std::string::npos || start == std::string::npos) continue;
    sent.push_back(std::stoull(line.substr(start + 2, bytes - start - 2)));
  }
  return sent;
}

}  // namespace vorn::e2e
