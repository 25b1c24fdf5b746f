/*
 * Serves files from memory over kept-alive connections and applies the faults of script_ to the
 * answers. Run first sits out the refusal time, then accepts connections and gives each its own
 * thread in Answer, which parses a request, picks status and body under mutex_, logs the request
 * and sends the reply. The time-based faults are measured from start_. Separate threads matter for
 * Script::together, where one request blocks until others have arrived.
 */
#include "harness/FlakyHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "harness/ServerSupport.h"

namespace vorn::e2e {
namespace {

// The value of header `name` (lower case) in `head`, empty when absent.
std::string Header(const std::string& head, const std::string& name) {
  // The search starts at the first line break, which skips the request line. "Range: bytes=1000-"
  // gives the key "range" and the value "bytes=1000-".
  size_t line = 0;
  while ((line = head.find("\r\n", line)) != std::string::npos) {
    line += 2;
    size_t colon = head.find(':', line);
    size_t end = head.find("\r\n", line);
    if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
    std::string key = head.substr(line, colon - line);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != name) continue;
    size_t value = head.find_first_not_of(' ', colon + 1);
    return head.substr(value, end - value);
  }
  return "";
}

}  // namespace

FlakyHttpServer::FlakyHttpServer(Script script) : script_(script), start_(std::chrono::steady_clock::now()) {
  KeepTrafficLocal();
  // Fixed even while connections are refused, so Url() and Port() hold from the start.
  port_ = script_.port > 0 ? script_.port : FreeLocalPort();
  // With no refusal time the port is open when the constructor returns, and a failure to bind is
  // thrown to the caller.
  if (script_.refuse_for.count() == 0) Listen();
  thread_ = std::thread(&FlakyHttpServer::Run, this);
}

FlakyHttpServer::~FlakyHttpServer() {
  stopping_ = true;
  thread_.join();
  for (std::thread& session : sessions_) session.join();
  if (listener_ >= 0) close(listener_);
}

void FlakyHttpServer::Listen() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  // Lets a restarted server bind the port of an earlier one whose closed connections still linger
  // in TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0) {
    throw std::runtime_error("the flaky server cannot listen on 127.0.0.1:" + std::to_string(port_));
  }
}

void FlakyHttpServer::Serve(const std::string& name, const std::string& content) {
  std::lock_guard lock(mutex_);
  // The key has the leading slash because Answer looks files up by the path of the request line.
  files_["/" + name] = content;
}

std::string FlakyHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<FlakyHttpServer::Request> FlakyHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// A timeout_ms of 0 waits until fd is readable or the server stops; a positive one also gives up
// after that time.
bool FlakyHttpServer::WaitReadable(int fd, int timeout_ms) {
  pollfd poll_fd{fd, POLLIN, 0};
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!stopping_) {
    if (poll(&poll_fd, 1, 20) > 0) return true;
    if (timeout_ms > 0 && std::chrono::steady_clock::now() > give_up) return false;
  }
  return false;
}

bool FlakyHttpServer::SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t count = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

void FlakyHttpServer::Run() {
  // Nothing is bound to the port yet, so the kernel itself refuses clients. If the server stops
  // here, listener_ stays -1 and the accept loop below ends before polling it.
  while (!stopping_ && listener_ < 0) {
    if (std::chrono::steady_clock::now() - start_ >= script_.refuse_for) {
      Listen();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  while (WaitReadable(listener_, 0)) {
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    int number = ++connections_;
    sessions_.emplace_back([this, connection, number] {
      Answer(connection, number);
      close(connection);
    });
  }
}

// Answers the requests of one kept-alive connection until the client closes it or a script cuts it.
void FlakyHttpServer::Answer(int connection, int number) {
  std::string buffered;
  char buffer[4096];
  for (;;) {
    size_t end;
    while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(connection, 0)) return;
      ssize_t count = read(connection, buffer, sizeof(buffer));
      if (count <= 0) return;
      buffered.append(buffer, static_cast<size_t>(count));
    }
    // Keeps the line break of the last header, which Header needs to find where that line ends.
    std::string head = buffered.substr(0, end + 2);
    buffered.erase(0, end + 4);

    Request request;
    size_t path_start = head.find(' ') + 1;
    request.path = head.substr(path_start, head.find(' ', path_start) - path_start);
    request.range = Header(head, "range");
    request.if_range = Header(head, "if-range");
    request.connection = number;

    std::string status_line, headers, body;
    bool cut = false;
    {
      std::unique_lock lock(mutex_);
      bool together = true;
      // held_ only grows, so later requests skip the wait. With together at 2, the first request
      // waits with held_ at 1; the second makes it 2, wakes the first, and both go on. wait_for
      // releases the mutex meanwhile, or the second could not get in.
      if (held_ < script_.together) {
        ++held_;
        arrived_.notify_all();
        together = arrived_.wait_for(lock, kTogetherWait, [this] { return held_ == script_.together; });
      }
      auto file = files_.find(request.path);
      // Derived from the content, so serving other content under the same name normally changes
      // the tag and an old If-Range no longer matches.
      std::string etag =
          file == files_.end()
              ? ""
              : "\"" + std::to_string(std::hash<std::string>{}(file->second) % 1000000007) + "\"";
      size_t from = 0;
      bool ranged = !script_.ignore_range && request.range.starts_with("bytes=") &&
                    (request.if_range.empty() || request.if_range == etag);
      // stoull stops at the dash, so "bytes=1000-" gives 1000, and an end given after the dash is
      // ignored.
      if (ranged) from = std::stoull(request.range.substr(6));
      // The min keeps the start from going below 0: a shift of 100 turns 1000 into 900, but 50
      // into 0.
      if (ranged) from -= std::min(from, script_.range_shift);
      if (!together) {
        request.status = 503;
        body = "not together";
      } else if (std::chrono::steady_clock::now() - start_ < script_.bad_gateway_for) {
        request.status = 502;
        body = "bad gateway";
      } else if (file == files_.end()) {
        request.status = 404;
        body = "not found";
      } else if (ranged && from < file->second.size()) {
        request.status = 206;
        body = file->second.substr(from);
        // Names the part really sent, shift included: from 1000 in a file of 5000 bytes gives
        // "bytes 1000-4999/5000".
        headers = "Content-Range: bytes " + std::to_string(from) + "-" +
                  std::to_string(file->second.size() - 1) + "/" + std::to_string(file->second.size()) +
                  "\r\n";
      } else {
        // Also reached by a range that starts at or past the end of the file, which gets the whole
        // file.
        request.status = 200;
        body = file->second;
      }
      if (!etag.empty()) headers += "ETag: " + etag + "\r\n";
      if (request.status == 200 || request.status == 206) {
        // A body no longer than the cut arrives whole, and its connection stays open.
        cut = script_.cut_after > 0 && body.size() > script_.cut_after && !cut_done_[request.path];
        // Marked even when nothing was cut, so only the first 200 or 206 for a path can be cut.
        cut_done_[request.path] = true;
      }
    }
    std::string reply = "HTTP/1.1 " + std::to_string(request.status) +
                        (request.status == 206   ? " Partial Content"
                         : request.status == 200 ? " OK"
                                                 : " Error") +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
                        "Connection: keep-alive\r\n\r\n";
    // Content-Length above announces the whole body, so a smaller sent leaves the client short.
    // When both limits apply the smaller one counts, and a cut answer closes the connection
    // instead of stalling.
    size_t sent = body.size();
    if (cut) sent = std::min(sent, script_.cut_after);
    if (script_.stall_after > 0) sent = std::min(sent, script_.stall_after);
    request.body_bytes = sent;
    {
      // Logged before sending, so a client that has its answer finds it in Requests(); body_bytes
      // is thus the amount about to be sent.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (!SendAll(connection, reply + body.substr(0, sent))) return;
    if (sent < body.size() && !cut) {
      // Stalled: silent until the client gives up (read gives 0) or the server stops.
      while (WaitReadable(connection, 0) && read(connection, buffer, sizeof(buffer)) > 0) {
      }
      return;
    }
    if (cut) return;
  }
}

}  // namespace vorn::e2e
