// The Linux transport: libcurl driven through a multi handle, so an FTP control connection (and an HTTP
// keep-alive connection) survives from one download to the next, and so a stop from another thread wakes
// the transfer at once instead of at the next byte.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/Address.h"
#include "platform/LowSpeedRule.h"
#include "platform/Transport.h"

namespace vorn {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kUserAgent[] = "Vorn Patcher";
constexpr long kReceiveBufferSize = 512 * 1024;
// The body of an error answer is read and dropped up to this length; a longer one ends the transfer.
constexpr uint64_t kMaxErrorBody = 1 << 20;
// How long one wait for the network lasts at most; a stop wakes it at once anyway.
constexpr int kPollMs = 100;
// Sent after login on FTP; the leading "*" lets servers that do not know the command ignore it.
constexpr char kClientNameCommand[] = "*CLNT Vorn_Patcher";
// Extra certificate authorities (PEM) trusted besides the system's store, for tests and private CAs.
constexpr char kCaFileVariable[] = "VORN_CA_FILE";

using Clock = std::chrono::steady_clock;

// The digits at the start of `text` as a number; false when there are none.
bool ParseNumber(std::string_view text, uint64_t& number) {
  size_t digits = 0;
  number = 0;
  while (digits < text.size() && digits < 19 && text[digits] >= '0' && text[digits] <= '9')
    number = number * 10 + static_cast<uint64_t>(text[digits++] - '0');
  return digits > 0;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

// True when `line` is the header `name` (any letter case); `value` receives its trimmed value.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  value = Trimmed(line.substr(name.size() + 1));
  return true;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(const TransportSettings& settings) : settings_(settings) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    handle_ = curl_easy_init();
    quote_ = curl_slist_append(nullptr, kClientNameCommand);
  }

  ~CurlTransport() override {
    curl_easy_cleanup(handle_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(quote_);
    curl_slist_free_all(headers_);
  }

  void Cancel() override {
    cancelled_ = true;
    curl_multi_wakeup(multi_);
  }

  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    TransferResult result;
    if (handle_ == nullptr || multi_ == nullptr) {
      result.error = "the transfer library could not be initialised";
      return result;
    }
    Transfer transfer{handle_,
                      request,
                      sink,
                      progress,
                      IsFtpAddress(request.url),
                      LowSpeedRule(settings_.min_bytes_per_second,
                                   std::chrono::milliseconds(settings_.low_speed_window_ms))};
    Configure(request, transfer);
    CURLcode code = Perform(transfer);
    long new_connections = 0;
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &new_connections);
    // A kept connection that the server has dropped in the meantime fails on its first command, before
    // anything arrives: the download then goes over one fresh connection instead.
    if ((code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING) &&
        new_connections == 0 && transfer.received == 0 && !transfer.started) {
      transfer.Restart();
      Configure(request, transfer);
      curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
      code = Perform(transfer);
    }

    long response = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response);
    result.response_code = response > 0 ? static_cast<int>(response) : -1;
    curl_off_t stated = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);

    if (transfer.cancelled) {
      result.error = "the download was cancelled";
    } else if (transfer.stalled) {
      result.error = settings_.StallText();
      result.too_slow = true;
    } else if (transfer.slow) {
      result.error = settings_.LowSpeedText();
      result.too_slow = true;
    } else if (code != CURLE_OK) {
      result.error =
          !transfer.error.empty() ? transfer.error : (error_[0] != '\0' ? error_ : curl_easy_strerror(code));
    } else if (!transfer.is_ftp && (response < 200 || response > 299)) {
      // Neither a success nor a redirect that was followed (a 300 without a Location, say).
      result.error = transfer.status_line.empty() ? "HTTP " + std::to_string(response) : transfer.status_line;
    } else if (std::string missing = WhyIncomplete(stated, transfer.head, transfer.received);
               !missing.empty()) {
      result.error = missing;
    } else if (!transfer.started && !transfer.Start()) {  // an empty body
      result.error = transfer.error.empty() ? "the download was cancelled" : transfer.error;
    } else {
      result.complete = true;
    }
    return result;
  }

 private:
  struct Transfer {
    CURL* handle;
    const TransferRequest& request;
    const TransferSink& sink;
    const TransferProgress& progress;
    bool is_ftp;
    LowSpeedRule pace;
    uint64_t received = 0;
    uint64_t error_body = 0;       // bytes of an error answer's body, dropped
    std::string status_line = {};  // reason phrase of the last HTTP status line, e.g. "404 Not Found"
    // What the headers of the last answer said, for the head of the body.
    std::string etag = {}, last_modified = {};
    bool has_range = false;
    uint64_t range_start = 0, range_total = 0;
    uint64_t ftp_size = 0;
    bool started = false;
    TransferHead head = {};
    std::string error = {};  // set when the transfer was refused before its body
    // Once connected, when the server last sent anything, for telling a silent server. Before, the
    // connect time-out applies.
    bool connected = false;
    Clock::time_point last_arrival = {};
    bool stalled = false;
    bool slow = false;  // below the minimum rate for a whole window
    bool cancelled = false;

    bool IsSuccess() const {
      long code = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
      return code >= 200 && code <= 299;
    }

    void Restart() {
      status_line.clear(), etag.clear(), last_modified.clear();
      has_range = connected = stalled = slow = false;
      ftp_size = 0;
    }

    // Works out where the body belongs, once, before its first byte; false aborts.
    bool Start() {
      started = true;
      uint64_t resume = request.resume_from;
      if (is_ftp) {
        // The server continues at the REST offset or refuses the download.
        head.offset = resume;
        head.total = ftp_size;
        curl_off_t time = -1;
        curl_easy_getinfo(handle, CURLINFO_FILETIME_T, &time);
        if (time >= 0) head.validator = "mdtm " + std::to_string(time);
      } else {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        head.validator = !etag.empty() ? etag : last_modified;
        if (code == 206) {
          if (!has_range || range_start != resume) {
            error = "the server sent another part of the file than asked for";
            return false;
          }
          head.offset = resume;
          head.total = range_total;
        } else {
          curl_off_t stated = -1;
          curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
          head.total = stated > 0 ? static_cast<uint64_t>(stated) : 0;
        }
      }
      return !request.on_start || request.on_start(head);
    }
  };

  // Runs the configured transfer to its end, or until it stalls or the transport is cancelled.
  CURLcode Perform(Transfer& transfer) {
    curl_multi_add_handle(multi_, handle_);
    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      bool done = false;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) {
          code = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (cancelled_) {
        transfer.cancelled = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (transfer.connected) {
        Clock::time_point now = Clock::now();
        transfer.stalled =
            now - transfer.last_arrival >= std::chrono::milliseconds(settings_.stall_timeout_ms);
        transfer.slow = !transfer.stalled && transfer.pace.TooSlow(now);
        if (transfer.stalled || transfer.slow) {
          code = CURLE_OPERATION_TIMEDOUT;
          break;
        }
      }
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi_, handle_);
    return code;
  }

  void Configure(const TransferRequest& request, Transfer& transfer) {
    // Reset clears the options of the previous download; the connections stay with the multi handle.
    curl_easy_reset(handle_);
    error_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    if (settings_.connect_timeout_ms > 0)
      curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout_ms));

    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (const char* ca_file = std::getenv(kCaFileVariable); ca_file != nullptr && *ca_file != '\0') {
      // With OpenSSL this file is searched in addition to the system's certificate folder.
      curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file);
    }

    curl_easy_setopt(handle_, CURLOPT_FTP_USE_EPSV, 1L);
    // One CWD to the address's whole directory: "/%2Fa/b/f" goes to "/a/b", "/a/b/f" to "a/b".
    curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle_, CURLOPT_QUOTE, quote_);
    curl_easy_setopt(handle_, CURLOPT_FILETIME, 1L);  // MDTM: the version of an FTP file
    if (!request.user.empty()) {
      curl_easy_setopt(handle_, CURLOPT_USERNAME, request.user.c_str());
      curl_easy_setopt(handle_, CURLOPT_PASSWORD, request.password.c_str());
    }

    curl_slist_free_all(headers_);
    headers_ = nullptr;
    if (request.resume_from > 0) {
      // A range rather than a resume offset: a server that sends the whole file is not an error here.
      range_ = std::to_string(request.resume_from) + "-";
      curl_easy_setopt(handle_, CURLOPT_RANGE, range_.c_str());
      if (!request.validator.empty() && !transfer.is_ftp) {
        headers_ = curl_slist_append(nullptr, ("If-Range: " + request.validator).c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
      }
    }

    // Large patches arrive in fewer, larger pieces: fewer calls into the sink and fewer file writes.
    curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlTransport::OnData);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle_, CURLOPT_PREREQFUNCTION, &CurlTransport::OnConnected);
    curl_easy_setopt(handle_, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CurlTransport::OnProgress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &transfer);
  }

  static size_t OnData(char* data, size_t, size_t size, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.last_arrival = Clock::now();
    transfer.pace.Arrived(size, transfer.last_arrival);
    // The body of an error answer is read to its end, so the connection stays usable, and dropped.
    if (!transfer.is_ftp && !transfer.IsSuccess()) {
      transfer.error_body += size;
      if (transfer.error_body <= kMaxErrorBody) return size;
      transfer.error = transfer.status_line.empty() ? "an error answer without end" : transfer.status_line;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.started && !transfer.Start()) return CURL_WRITEFUNC_ERROR;
    if (!transfer.sink(data, size)) return CURL_WRITEFUNC_ERROR;
    transfer.received += size;
    return size;
  }

  // Header lines of HTTP and reply lines of FTP.
  static size_t OnHeader(char* data, size_t, size_t size, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.last_arrival = Clock::now();
    transfer.pace.Arrived(size, transfer.last_arrival);
    std::string_view line(data, size), value;
    if (line.starts_with("HTTP/")) {
      // A new answer (after a redirect, say): forget what the last one said.
      transfer.etag.clear(), transfer.last_modified.clear();
      transfer.has_range = false;
      // "HTTP/1.1 404 Not Found\r\n" -> "404 Not Found"
      auto space = line.find(' ');
      auto end = line.find_last_not_of("\r\n");
      if (space != std::string_view::npos && end != std::string_view::npos && end > space) {
        transfer.status_line = std::string(line.substr(space + 1, end - space));
      }
    } else if (HeaderValue(line, "etag", value)) {
      transfer.etag = value;
    } else if (HeaderValue(line, "last-modified", value)) {
      transfer.last_modified = value;
    } else if (HeaderValue(line, "content-range", value) && value.starts_with("bytes ")) {
      // "bytes 600-999/1000"
      value.remove_prefix(6);
      size_t slash = value.find('/');
      transfer.has_range = slash != std::string_view::npos && ParseNumber(value, transfer.range_start) &&
                           ParseNumber(value.substr(slash + 1), transfer.range_total);
    } else if (transfer.is_ftp && line.starts_with("213 ")) {
      // The answer to SIZE, which comes last of the 213 answers before the download.
      ParseNumber(Trimmed(line.substr(4)), transfer.ftp_size);
    }
    return size;
  }

  // Called once connected (or when a kept connection is reused), before the request is sent.
  static int OnConnected(void* context, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.connected = true;
    transfer.last_arrival = Clock::now();
    transfer.pace.Start(transfer.last_arrival);
    return CURL_PREREQFUNC_OK;
  }

  static int OnProgress(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (!transfer.progress) return 0;
    // Progress counts the whole file, also when only its rest is fetched.
    uint64_t offset = transfer.head.offset;
    uint64_t whole = transfer.head.total > 0 ? transfer.head.total
                                             : (total > 0 ? offset + static_cast<uint64_t>(total) : 0);
    return transfer.progress(offset + static_cast<uint64_t>(now), whole) ? 0 : 1;
  }

  TransportSettings settings_;
  CURLM* multi_ = nullptr;
  CURL* handle_ = nullptr;
  curl_slist* quote_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string range_;
  std::atomic<bool> cancelled_{false};
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<Transport> CreateTransport(const TransportSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

}  // namespace vorn
