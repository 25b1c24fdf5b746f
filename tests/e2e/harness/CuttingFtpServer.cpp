/*
 * Speaks just enough FTP for a client to log in, ask for sizes and fetch files from memory, and
 * breaks off one transfer on purpose. Run accepts control connections and gives each a thread in
 * Session, which splits the input into command lines, answers them and hands a RETR to Send. The
 * data listener and the restart offset of a login live in Session's locals, while files and logs
 * are shared under mutex_. The threads poll stopping_ in short steps, which is how the destructor
 * ends them.
 */
#include "harness/CuttingFtpServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "harness/ServerSupport.h"

namespace vorn::e2e {
namespace {

// MSG_NOSIGNAL makes a closed peer show up as a false return; a SIGPIPE would by default end the
// whole test process.
bool SendAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t count = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

bool Reply(int control, const std::string& line) {
  const std::string text = line + "\r\n";
  return SendAll(control, text.data(), text.size());
}

}  // namespace

CuttingFtpServer::CuttingFtpServer(size_t cut_after) : cut_after_(cut_after) {
  KeepTrafficLocal();
  listener_ = ListenOnLocalPort(port_, "the cutting FTP server");
  // Started last, since Run polls listener_ at once.
  thread_ = std::thread(&CuttingFtpServer::Run, this);
}

CuttingFtpServer::~CuttingFtpServer() {
  stopping_ = true;
  // Run is what appends to sessions_, so it must have ended before the vector is walked; the
  // listener closes once nothing polls it.
  thread_.join();
  for (std::thread& session : sessions_) session.join();
  close(listener_);
}

void CuttingFtpServer::Serve(const std::string& name, const std::string& content) {
  std::lock_guard lock(mutex_);
  files_[name] = content;
}

std::string CuttingFtpServer::Url() const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> CuttingFtpServer::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

int CuttingFtpServer::LoginCount() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<uint64_t> CuttingFtpServer::DownloadedBytes() const {
  std::lock_guard lock(mutex_);
  return downloaded_;
}

void CuttingFtpServer::Run() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    int control = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) continue;
    sessions_.emplace_back([this, control] {
      Session(control);
      close(control);
    });
  }
}

void CuttingFtpServer::Session(int control) {
  if (!Reply(control, "220 ready")) return;
  std::string buffered;
  int passive = -1;
  uint64_t offset = 0;
  for (;;) {
    size_t end;
    // A read may hold part of a command or several: "SIZE a\r\nRETR a\r\n" in one read gives two
    // turns of the outer loop, the second without reading.
    while ((end = buffered.find("\r\n")) == std::string::npos) {
      pollfd readable{control, POLLIN, 0};
      if (stopping_) return;
      if (poll(&readable, 1, 20) <= 0) continue;
      char bytes[1024];
      ssize_t count = recv(control, bytes, sizeof bytes, 0);
      if (count <= 0) return;
      buffered.append(bytes, static_cast<size_t>(count));
    }
    const std::string line = buffered.substr(0, end);
    buffered.erase(0, end + 2);
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    {
      // Logged before the reply goes out, so a client that has its answer finds the command in
      // Commands().
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
      if (verb == "USER") ++logins_;
    }
    bool kept = true;
    if (verb == "USER") {
      kept = Reply(control, "331 any password will do");
    } else if (verb == "PASS") {
      kept = Reply(control, "230 logged in");
    } else if (verb == "PWD") {
      kept = Reply(control, "257 \"/\"");
    } else if (verb == "CWD" || verb == "TYPE") {
      kept = Reply(control, verb == "CWD" ? "250 ok" : "200 ok");
    } else if (verb == "SIZE" || verb == "MDTM") {
      std::unique_lock lock(mutex_);
      auto file = files_.find(argument);
      const std::string answer = file == files_.end() ? "550 no such file"
                                 : verb == "SIZE"     ? "213 " + std::to_string(file->second.size())
                                                      : std::string("213 20270101000000");
      // The answer is a copy by now, so a slow client does not hold up other threads that need the
      // mutex.
      lock.unlock();
      kept = Reply(control, answer);
    } else if (verb == "EPSV") {
      // Drops the listener of an earlier EPSV that no RETR has used.
      if (passive >= 0) close(passive);
      int data_port = 0;
      passive = ListenOnLocalPort(data_port, "the cutting FTP server's data connection");
      kept = Reply(control, "229 Entering Extended Passive Mode (|||" + std::to_string(data_port) + "|)");
    } else if (verb == "REST") {
      offset = std::stoull(argument);
      kept = Reply(control, "350 restarting at " + argument);
    } else if (verb == "RETR") {
      if (passive < 0) {
        kept = Reply(control, "425 use EPSV first");
      } else {
        kept = Send(control, passive, argument, offset);
        // Whatever Send returned, the listener and the offset are used up: the next RETR needs a
        // new EPSV, and starts at 0 without a new REST.
        close(passive);
        passive = -1;
        offset = 0;
      }
    } else if (verb == "QUIT") {
      Reply(control, "221 bye");
      kept = false;
    } else {
      kept = Reply(control, "502 not implemented");
    }
    if (!kept) break;
  }
  if (passive >= 0) close(passive);
}

bool CuttingFtpServer::Send(int control, int passive, const std::string& name, uint64_t offset) {
  std::string content;
  {
    std::lock_guard lock(mutex_);
    auto file = files_.find(name);
    if (file == files_.end()) return Reply(control, "550 no such file");
    content = file->second;
  }
  if (!Reply(control, "150 sending")) return false;
  pollfd incoming{passive, POLLIN, 0};
  if (poll(&incoming, 1, 10000) <= 0) return Reply(control, "425 no data connection");
  int data = accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
  if (data < 0) return Reply(control, "425 no data connection");
  // The cut is spent once for the whole server, not per file, and a RETR that fails before this
  // point leaves it for the next.
  const bool cut = !cut_done_;
  cut_done_ = true;
  // An offset past the end becomes the file's size, so the subtraction below cannot wrap. With
  // cut_after_ 1000 and a file of 5000 bytes, the first download sends 1000; after REST 1000 the
  // next sends the other 4000.
  const size_t begin = static_cast<size_t>(std::min<uint64_t>(offset, content.size()));
  const size_t size = cut ? std::min(cut_after_, content.size() - begin) : content.size() - begin;
  const bool sent = SendAll(data, content.data() + begin, size);
  {
    std::lock_guard lock(mutex_);
    downloaded_.push_back(size);
  }
  close(data);
  // Cut: the control connection goes too, without a word, as the server went away.
  if (cut || !sent) return false;
  return Reply(control, "226 sent");
}

}  // namespace vorn::e2e
