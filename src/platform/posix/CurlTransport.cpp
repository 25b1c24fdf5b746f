// The Linux transport: libcurl with one easy handle, so an FTP control connection (and an HTTP keep-alive
// connection) survives from one download to the next and is re-established when the server dropped it.
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/Transport.h"

namespace vorn {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kUserAgent[] = "Vorn Patcher";
constexpr long kReceiveBufferSize = 512 * 1024;
// Sent after login on FTP; the leading "*" lets servers that do not know the command ignore it.
constexpr char kClientNameCommand[] = "*CLNT Vorn_Patcher";
// Extra certificate authorities (PEM) trusted besides the system's store, for tests and private CAs.
constexpr char kCaFileVariable[] = "VORN_CA_FILE";

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(const TransportSettings& settings) : settings_(settings) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
    quote_ = curl_slist_append(nullptr, kClientNameCommand);
  }

  ~CurlTransport() override {
    curl_slist_free_all(quote_);
    curl_easy_cleanup(handle_);
  }

  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    TransferResult result;
    if (handle_ == nullptr) {
      result.error = "the transfer library could not be initialised";
      return result;
    }
    Transfer transfer{sink, progress, settings_.stall_timeout_ms};
    Configure(request, transfer);
    CURLcode code = curl_easy_perform(handle_);
    long new_connections = 0;
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &new_connections);
    // A kept connection that the server has dropped in the meantime fails on its first command, before
    // anything arrives: the download then goes over one fresh connection instead.
    if ((code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING) &&
        new_connections == 0 && transfer.received == 0) {
      transfer.status_line.clear();
      transfer.connected = transfer.stalled = false;
      Configure(request, transfer);
      curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
      code = curl_easy_perform(handle_);
    }

    long response = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response);
    result.response_code = response > 0 ? static_cast<int>(response) : -1;
    curl_off_t stated = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);

    if (transfer.stalled) {
      result.error = "the server sent nothing for " + std::to_string(settings_.stall_timeout_ms) + " ms";
    } else if (code != CURLE_OK) {
      result.error = code == CURLE_HTTP_RETURNED_ERROR && !transfer.status_line.empty()
                         ? transfer.status_line
                         : (error_[0] != '\0' ? error_ : curl_easy_strerror(code));
    } else if (stated >= 0 && static_cast<uint64_t>(stated) != transfer.received) {
      result.error = "the server announced " + std::to_string(stated) + " bytes but " +
                     std::to_string(transfer.received) + " arrived";
    } else {
      result.complete = true;
    }
    return result;
  }

 private:
  struct Transfer {
    const TransferSink& sink;
    const TransferProgress& progress;
    int stall_timeout_ms;
    uint64_t received = 0;
    std::string status_line = {};  // reason phrase of the last HTTP status line, e.g. "404 Not Found"
    // Once connected, when the server last sent anything, for telling a silent server. Before, the
    // connect time-out applies.
    bool connected = false;
    std::chrono::steady_clock::time_point last_arrival = {};
    bool stalled = false;
  };

  void Configure(const TransferRequest& request, Transfer& transfer) {
    // Reset clears the options of the previous download but keeps the connection cache.
    curl_easy_reset(handle_);
    error_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout_ms));

    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_FAILONERROR, 1L);
    if (const char* ca_file = std::getenv(kCaFileVariable); ca_file != nullptr && *ca_file != '\0') {
      // With OpenSSL this file is searched in addition to the system's certificate folder.
      curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file);
    }

    curl_easy_setopt(handle_, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(handle_, CURLOPT_QUOTE, quote_);
    if (!request.user.empty()) {
      curl_easy_setopt(handle_, CURLOPT_USERNAME, request.user.c_str());
      curl_easy_setopt(handle_, CURLOPT_PASSWORD, request.password.c_str());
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
    transfer.last_arrival = std::chrono::steady_clock::now();
    if (!transfer.sink(data, size)) return CURL_WRITEFUNC_ERROR;
    transfer.received += size;
    return size;
  }

  // Header lines of HTTP and reply lines of FTP.
  static size_t OnHeader(char* data, size_t, size_t size, void* context) {
    static_cast<Transfer*>(context)->last_arrival = std::chrono::steady_clock::now();
    std::string_view line(data, size);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 404 Not Found\r\n" -> "404 Not Found"
      auto space = line.find(' ');
      auto end = line.find_last_not_of("\r\n");
      if (space != std::string_view::npos && end != std::string_view::npos && end > space) {
        static_cast<Transfer*>(context)->status_line = std::string(line.substr(space + 1, end - space));
      }
    }
    return size;
  }

  // Called once connected (or when a kept connection is reused), before the request is sent.
  static int OnConnected(void* context, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.connected = true;
    transfer.last_arrival = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Called as data arrives and about once a second while none does.
  static int OnProgress(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.connected && std::chrono::steady_clock::now() - transfer.last_arrival >=
                                  std::chrono::milliseconds(transfer.stall_timeout_ms)) {
      transfer.stalled = true;
      return 1;
    }
    if (!transfer.progress) return 0;
    return transfer.progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total)) ? 0 : 1;
  }

  TransportSettings settings_;
  CURL* handle_ = nullptr;
  curl_slist* quote_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<Transport> CreateTransport(const TransportSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

}  // namespace vorn
