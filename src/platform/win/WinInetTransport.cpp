// The Windows transport: WinINet with one session, so HTTP keep-alive connections are pooled and one FTP
// control connection survives from one download to the next; it is re-established when the server
// dropped it.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Address.h"
#include "platform/LowSpeedRule.h"
#include "platform/Transport.h"
#include "platform/win/WinExtraAuthorities.h"
#include "platform/win/WinText.h"

namespace vorn {
namespace {

constexpr wchar_t kUserAgent[] = L"Vorn Patcher";
// Sent after an FTP login; servers that do not know the command refuse it harmlessly.
constexpr wchar_t kClientNameCommand[] = L"CLNT Vorn_Patcher";
constexpr DWORD kBufferSize = 64 * 1024;
constexpr int kNoReply = -1;
constexpr int kFtpServiceClosing = 421;
constexpr int kFtpFileStatus = 213;
constexpr int kFtpRestartAccepted = 350;
constexpr int kMaxRedirects = 10;
// A run downloads over several transports at once, each a session of its own. WinINet limits the
// connections to one server for the whole process (2 in some versions), which would make them queue.
constexpr DWORD kMaxConnectionsPerServer = 8;

struct InternetCloser {
  void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// The digits at the start of `text`; false when there are none or too many.
bool ParseNumber(std::string_view text, uint64_t& number) {
  size_t digits = text.find_first_not_of("0123456789");
  digits = digits == std::string_view::npos ? text.size() : digits;
  if (digits == 0 || digits > 19) return false;
  number = std::stoull(std::string(text.substr(0, digits)));
  return true;
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_TIMEOUT:
      return "the operation timed out";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return "the connection was aborted";
    case ERROR_INTERNET_CONNECTION_RESET:
      return "the connection was reset";
    case ERROR_INTERNET_INVALID_CA:
      return "the server's certificate is signed by an unknown authority";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "the server's certificate is for another name";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return "the server's certificate is invalid";
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return "the server's certificate has been revoked";
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return "the revocation of the server's certificate could not be checked";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "the secure connection failed";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be understood";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    case ERROR_INTERNET_INVALID_URL:
      return "the address is not valid";
    default:
      return "network error " + std::to_string(error);
  }
}

// The reply of the FTP server to the last command of this thread, e.g. "550 Failed to open file.".
std::string LastServerReply() {
  DWORD code = 0;
  std::wstring text(4096, L'\0');
  DWORD length = static_cast<DWORD>(text.size());
  if (!InternetGetLastResponseInfoW(&code, text.data(), &length)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    text.resize(length + 1);
    length = static_cast<DWORD>(text.size());
    if (!InternetGetLastResponseInfoW(&code, text.data(), &length)) return {};
  }
  text.resize(length);
  std::string reply = WideToUtf8(text);
  // A multi-line reply ends with the line "NNN text"; keep that one.
  while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.back()))) reply.pop_back();
  if (size_t line = reply.find_last_of('\n'); line != std::string::npos) reply.erase(0, line + 1);
  return reply;
}

int ReplyCode(const std::string& reply) {
  if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0])) ||
      !std::isdigit(static_cast<unsigned char>(reply[1])) ||
      !std::isdigit(static_cast<unsigned char>(reply[2]))) {
    return kNoReply;
  }
  return std::stoi(reply.substr(0, 3));
}

// An FTP failure: the server's reply when it gave one, else the network error.
void FtpFailure(TransferResult& result, DWORD error) {
  if (error == ERROR_INTERNET_EXTENDED_ERROR) {
    std::string reply = LastServerReply();
    result.response_code = ReplyCode(reply);
    result.error = reply.empty() ? "the FTP server refused the request" : reply;
  } else {
    result.response_code = kNoReply;
    result.error = ErrorText(error);
  }
}

// The WinINet session with its kept FTP connection, and the blocking calls of one download at a time.
// Sessions share nothing but WinINet's process-wide state, so several download at once on their threads.
class WinInetSession {
 public:
  explicit WinInetSession(const TransportSettings& settings) : settings_(settings) {
    static std::once_flag connection_limits;
    std::call_once(connection_limits, [] {
      DWORD limit = kMaxConnectionsPerServer;
      InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit);
      InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &limit, sizeof limit);
    });
    session_.reset(InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session_) return;
    SetTimeouts(session_.get());
  }

  ~WinInetSession() {
    // The FTP connection is a child of the session and must go first.
    ftp_.connection.reset();
  }

  // Closing the handle a blocking call waits on ends that call with an error where WinINet allows it.
  void Cancel() {
    cancelled_ = true;
    Interrupt();
  }

  // Ends the blocking call in flight, as Cancel does, but lets later downloads run.
  void Interrupt() {
    std::lock_guard lock(active_mutex_);
    if (active_ != nullptr && !active_closed_) {
      InternetCloseHandle(active_);
      active_closed_ = true;
    }
  }

  TransferResult Fetch(const TransferRequest& request, const TransferSink& sink,
                       const TransferProgress& progress) {
    TransferResult result;
    Address address;
    if (!session_) {
      result.error = "the transfer library could not be initialised";
    } else if (cancelled_) {
      result.error = "the download was cancelled";
    } else if (!ParseAddress(request.url, address)) {
      result.error = "the address is not valid: " + request.url;
    } else if (address.scheme == Scheme::kFtp) {
      if (!request.user.empty()) {
        address.user = request.user;
        address.password = request.password;
      }
      result = GetFtp(address, request, sink, progress);
    } else {
      result = GetHttp(address, request, sink, progress);
    }
    if (cancelled_) result.error = "the download was cancelled";
    return result;
  }

 private:
  // Makes `handle` the one Cancel closes while a blocking call waits on it. A handle Cancel closed is
  // not closed again by its owner.
  class ActiveCall {
   public:
    ActiveCall(WinInetSession& transport, InternetHandle& handle) : transport_(transport), handle_(handle) {
      std::lock_guard lock(transport_.active_mutex_);
      transport_.active_ = handle.get();
      transport_.active_closed_ = false;
    }
    ~ActiveCall() {
      std::lock_guard lock(transport_.active_mutex_);
      if (transport_.active_closed_) (void)handle_.release();
      transport_.active_ = nullptr;
      transport_.active_closed_ = false;
    }
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;

   private:
    WinInetSession& transport_;
    InternetHandle& handle_;
  };

  struct FtpConnection {
    InternetHandle connection;
    std::string host, user, password;
    INTERNET_PORT port = 0;
    std::wstring login_directory;
    std::string directory;  // relative to the login directory, decoded; where the connection stands now
  };

  // Follows redirects itself (WinINet's own following has no limit under every implementation), between
  // HTTP and HTTPS alike.
  TransferResult GetHttp(Address address, const TransferRequest& transfer, const TransferSink& sink,
                         const TransferProgress& progress) {
    TransferResult result;
    for (int redirects = 0;; ++redirects) {
      result = TransferResult{};
      std::wstring host = Utf8ToWide(address.host);
      InternetHandle connection(InternetConnectW(session_.get(), host.c_str(), address.port, nullptr, nullptr,
                                                 INTERNET_SERVICE_HTTP, 0, 0));
      if (!connection) {
        result.error = ErrorText(GetLastError());
        return result;
      }
      DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES |
                    INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT;
      if (address.scheme == Scheme::kHttps) flags |= INTERNET_FLAG_SECURE;
      std::wstring path = Utf8ToWide(address.path);
      const wchar_t* accept[] = {L"*/*", nullptr};
      InternetHandle request(
          HttpOpenRequestW(connection.get(), L"GET", path.c_str(), L"HTTP/1.1", nullptr, accept, flags, 0));
      if (!request) {
        result.error = ErrorText(GetLastError());
        return result;
      }
      SetTimeouts(request.get());
      if (transfer.resume_from > 0) {
        std::wstring headers = L"Range: bytes=" + std::to_wstring(transfer.resume_from) + L"-\r\n";
        if (!transfer.validator.empty()) headers += L"If-Range: " + Utf8ToWide(transfer.validator) + L"\r\n";
        HttpAddRequestHeadersW(request.get(), headers.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD);
      }
      ActiveCall active(*this, request);
      if (cancelled_ || !Send(request.get(), host, result)) return result;

      DWORD status = 0;
      DWORD size = sizeof status;
      if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                          nullptr)) {
        result.error = "the server sent no status";
        return result;
      }
      result.response_code = static_cast<int>(status);
      if (IsRedirect(status)) {
        std::string location = QueryText(request.get(), HTTP_QUERY_LOCATION);
        if (location.empty()) {
          result.error = std::to_string(status) + " without a location";
          return result;
        }
        if (redirects == kMaxRedirects) {
          result.error = "more than " + std::to_string(kMaxRedirects) + " redirects";
          return result;
        }
        Address next;
        if (!ParseAddress(ResolveLocation(address, location), next) || next.scheme == Scheme::kFtp) {
          result.error = "a redirect to an unusable address: " + location;
          return result;
        }
        address = next;
        continue;
      }
      if (status < 200 || status > 299) {
        // "404 Not Found"; also an answer that is neither a success nor a redirect, such as a 300 without a
        // Location
        result.error = std::to_string(status);
        if (std::string text = QueryText(request.get(), HTTP_QUERY_STATUS_TEXT); !text.empty()) {
          result.error += " " + text;
        }
        return result;
      }
      int64_t stated = -1;
      if (std::string length = QueryText(request.get(), HTTP_QUERY_CONTENT_LENGTH);
          !length.empty() && length.size() <= 19 &&
          length.find_first_not_of("0123456789") == std::string::npos) {
        // Up to 2^63 - 1: a length too large for any disk is still stated, so that it is refused.
        stated = static_cast<int64_t>(std::min<uint64_t>(std::stoull(length), INT64_MAX));
      }
      TransferHead head;
      head.validator = QueryText(request.get(), HTTP_QUERY_ETAG);
      if (head.validator.empty()) head.validator = QueryText(request.get(), HTTP_QUERY_LAST_MODIFIED);
      if (status == 206) {
        // "bytes 600-999/1000"
        std::string range = QueryText(request.get(), HTTP_QUERY_CONTENT_RANGE);
        size_t slash = range.find('/');
        uint64_t start = 0;
        if (!range.starts_with("bytes ") || slash == std::string::npos ||
            !ParseNumber(std::string_view(range).substr(6), start) ||
            !ParseNumber(std::string_view(range).substr(slash + 1), head.total) ||
            start != transfer.resume_from) {
          result.error = "the server sent another part of the file than asked for";
          return result;
        }
        head.offset = start;
      } else {
        head.total = stated > 0 ? static_cast<uint64_t>(stated) : 0;
      }
      if (transfer.on_start && !transfer.on_start(head)) {
        result.error = "the download was refused";
        return result;
      }
      Receive(request.get(), stated, head, sink, progress, result);
      return result;
    }
  }

  // Sends the request; false with the reason in `result` when no answer arrived. A certificate the system
  // does not trust is accepted when it leads to one of the extra authorities.
  bool Send(HINTERNET request, const std::wstring& host, TransferResult& result) {
    if (HttpSendRequestW(request, nullptr, 0, nullptr, 0)) return true;
    DWORD error = GetLastError();
    // Some WinINet implementations report the failed revocation check of an unknown authority first.
    bool unknown_authority =
        error == ERROR_INTERNET_INVALID_CA || error == ERROR_INTERNET_SEC_CERT_REV_FAILED;
    ExtraAuthorities authorities;
    if (!unknown_authority || !authorities.Configured()) {
      result.error = ErrorText(error);
      return false;
    }
    // Let WinINet finish the handshake, then check the chain it received before anything of the answer
    // is used. The request itself carries nothing secret.
    DWORD security = 0;
    DWORD size = sizeof security;
    InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size);
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION;
    InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof security);
    if (!HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
      result.error = ErrorText(GetLastError());
      return false;
    }
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    size = sizeof chain;
    if (!InternetQueryOptionW(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size))
      chain = nullptr;
    bool trusted = authorities.Verify(chain, host, result.error);
    if (chain != nullptr) CertFreeCertificateChain(chain);
    return trusted;
  }

  static std::string QueryText(HINTERNET request, DWORD query) {
    DWORD size = 0;
    HttpQueryInfoW(request, query, nullptr, &size, nullptr);
    if (size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!HttpQueryInfoW(request, query, text.data(), &size, nullptr)) return {};
    text.resize(size / sizeof(wchar_t));
    return WideToUtf8(text);
  }

  // Reads the body to its end into `sink`; complete when it ended cleanly with the stated length, if any.
  // Progress counts the whole file, also when only its rest is fetched.
  void Receive(HINTERNET file, int64_t stated, const TransferHead& head, const TransferSink& sink,
               const TransferProgress& progress, TransferResult& result) {
    std::vector<char> buffer(kBufferSize);
    uint64_t received = 0;
    uint64_t total =
        head.total > 0 ? head.total : (stated > 0 ? head.offset + static_cast<uint64_t>(stated) : 0);
    for (;;) {
      // Asking what has arrived first hands over every byte before a time-out or a cut connection; a read
      // of a full buffer would wait for more and lose what came.
      DWORD available = 0;
      DWORD got = 0;
      if (!InternetQueryDataAvailable(file, &available, 0, 0) ||
          (available > 0 && !InternetReadFile(file, buffer.data(), std::min(available, kBufferSize), &got))) {
        DWORD error = GetLastError();
        result.too_slow = error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT;
        result.error = result.too_slow ? settings_.StallText() : ErrorText(error);
        return;
      }
      if (got == 0) break;
      if (!sink(buffer.data(), got)) {
        result.error = "the download was cancelled";
        return;
      }
      received += got;
      if (progress && !progress(head.offset + received, total)) {
        result.error = "the download was cancelled";
        return;
      }
    }
    result.error = WhyIncomplete(stated, head, received);
    result.complete = result.error.empty();
  }

  TransferResult GetFtp(const Address& address, const TransferRequest& transfer, const TransferSink& sink,
                        const TransferProgress& progress) {
    bool reused = ftp_.connection && ftp_.host == address.host && ftp_.port == address.port &&
                  ftp_.user == address.user && ftp_.password == address.password;
    if (!reused) ftp_.connection.reset();
    bool delivered = false;
    TransferResult result = FtpAttempt(address, transfer, sink, progress, delivered);
    // A kept connection the server has dropped fails without a reply before any byte arrives: once more on a
    // new connection.
    if (reused && !delivered &&
        (result.response_code == kNoReply || result.response_code == kFtpServiceClosing)) {
      ftp_.connection.reset();
      result = FtpAttempt(address, transfer, sink, progress, delivered);
    }
    return result;
  }

  TransferResult FtpAttempt(const Address& address, const TransferRequest& transfer, const TransferSink& sink,
                            const TransferProgress& progress, bool& delivered) {
    TransferResult result;
    if (!ftp_.connection && !FtpConnect(address, result)) return result;
    std::optional<ActiveCall> active;
    active.emplace(*this, ftp_.connection);

    // "/patch/data/a%20b.gpf" -> directory "patch/data", name "a b.gpf"
    std::string path = PercentDecode(address.path.substr(1));
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    std::wstring name = Utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
    HINTERNET connection = ftp_.connection.get();

    if (directory != ftp_.directory) {
      // An address whose path starts with "%2F" names an absolute directory; others are relative to where
      // the login lands.
      std::wstring target = directory.starts_with("/") ? std::wstring() : ftp_.login_directory;
      if (directory.starts_with("/")) {
        target = Utf8ToWide(directory);
      } else if (!directory.empty()) {
        if (target.empty() || target.back() != L'/') target += L'/';
        target += Utf8ToWide(directory);
      }
      if (!FtpSetCurrentDirectoryW(connection, target.c_str())) {
        FtpFailure(result, GetLastError());
        return result;
      }
      ftp_.directory = directory;
    }

    int64_t stated = -1;
    std::wstring size_command = L"SIZE " + name;
    if (FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, size_command.c_str(), 0, nullptr)) {
      std::string reply = LastServerReply();
      if (ReplyCode(reply) == kFtpFileStatus && reply.size() > 4) {
        std::string digits = reply.substr(4, reply.find_first_not_of("0123456789", 4) - 4);
        if (!digits.empty() && digits.size() <= 19)
          stated = static_cast<int64_t>(std::min<uint64_t>(std::stoull(digits), INT64_MAX));
      }
    } else if (DWORD error = GetLastError(); error != ERROR_INTERNET_EXTENDED_ERROR) {
      FtpFailure(result, error);
      return result;
    }

    TransferHead head;
    head.total = stated > 0 ? static_cast<uint64_t>(stated) : 0;
    std::wstring mdtm_command = L"MDTM " + name;
    if (FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, mdtm_command.c_str(), 0, nullptr)) {
      std::string reply = LastServerReply();
      if (ReplyCode(reply) == kFtpFileStatus && reply.size() > 4) head.validator = "mdtm " + reply.substr(4);
    }
    if (transfer.resume_from > 0) {
      // The server continues at the offset when it accepts REST; otherwise the whole file comes.
      std::wstring rest_command = L"REST " + std::to_wstring(transfer.resume_from);
      if (FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, rest_command.c_str(), 0, nullptr) &&
          ReplyCode(LastServerReply()) == kFtpRestartAccepted) {
        head.offset = transfer.resume_from;
      }
    }

    InternetHandle file(
        FtpOpenFileW(connection, name.c_str(), GENERIC_READ,
                     FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
    active.reset();
    if (!file) {
      FtpFailure(result, GetLastError());
      return result;
    }
    if (transfer.on_start && !transfer.on_start(head)) {
      result.error = "the download was refused";
      return result;
    }
    TransferSink counting_sink = [&](const void* data, size_t size) {
      delivered = true;
      return sink(data, size);
    };
    // The body's length is what remains after the offset.
    int64_t remaining = stated >= 0 ? stated - static_cast<int64_t>(head.offset) : -1;
    {
      ActiveCall reading(*this, file);
      Receive(file.get(), remaining, head, counting_sink, progress, result);
    }
    // Closing reads the server's closing reply of the transfer.
    file.reset();
    std::string reply = LastServerReply();
    result.response_code = ReplyCode(reply);
    if (result.complete && result.response_code >= 400) {
      result.complete = false;
      result.error = reply;
    }
    return result;
  }

  bool FtpConnect(const Address& address, TransferResult& result) {
    std::wstring host = Utf8ToWide(address.host);
    std::wstring user = Utf8ToWide(address.user);
    std::wstring password = Utf8ToWide(address.password);
    // Without a user WinINet logs in anonymously. Logging in blocks in the session: a stop closes it.
    ActiveCall active(*this, session_);
    ftp_.connection.reset(InternetConnectW(
        session_.get(), host.c_str(), address.port, user.empty() ? nullptr : user.c_str(),
        user.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    if (!ftp_.connection) {
      FtpFailure(result, GetLastError());
      return false;
    }
    SetTimeouts(ftp_.connection.get());
    FtpCommandW(ftp_.connection.get(), FALSE, FTP_TRANSFER_TYPE_BINARY, kClientNameCommand, 0, nullptr);
    wchar_t directory[MAX_PATH + 1] = {};
    DWORD length = MAX_PATH;
    ftp_.login_directory =
        FtpGetCurrentDirectoryW(ftp_.connection.get(), directory, &length) ? directory : L"/";
    ftp_.host = address.host;
    ftp_.port = address.port;
    ftp_.user = address.user;
    ftp_.password = address.password;
    ftp_.directory.clear();
    return true;
  }

  // Handles take the time-outs of their parent when made, but some implementations only honour them where
  // they are set; so every handle that waits for the server gets them.
  void SetTimeouts(HINTERNET handle) const {
    DWORD connect = static_cast<DWORD>(settings_.connect_timeout_ms);
    DWORD stall = static_cast<DWORD>(settings_.stall_timeout_ms);
    // Without a configured time-out the platform's default applies.
    if (settings_.connect_timeout_ms > 0)
      InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    // Once connected, every wait for the server is bounded by the stall time-out.
    for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                         INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
      InternetSetOptionW(handle, option, &stall, sizeof stall);
    }
  }

  TransportSettings settings_;
  InternetHandle session_;
  FtpConnection ftp_;
  std::mutex active_mutex_;
  HINTERNET active_ = nullptr;  // the handle a blocking call waits on
  bool active_closed_ = false;  // Cancel closed it
  std::atomic<bool> cancelled_{false};
};

// A download as it passes from the thread that makes the blocking calls to the caller's thread.
struct Exchange {
  struct Piece {
    std::string bytes;
    uint64_t received = 0, total = 0;  // the progress after these bytes
  };
  static constexpr size_t kMaxQueued = 4 << 20;  // bytes the network thread may be ahead of the caller

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> pieces;
  size_t queued = 0;
  std::optional<TransferHead> head;  // waiting for the caller's on_start
  std::optional<bool> head_accepted;
  std::optional<TransferResult> result;
  bool abandoned = false;  // the caller has stopped listening
};

// The blocking calls of each download run on a thread of their own, and what they deliver reaches the
// caller's thread through an Exchange. A stop so returns at once whatever WinINet is waiting for: closing a
// waiting handle does not wake every implementation (Wine's waits out its time-out). The abandoned thread
// ends with its call and keeps the session alive until then.
class WinInetTransport : public Transport {
 public:
  explicit WinInetTransport(const TransportSettings& settings)
      : settings_(settings), session_(std::make_shared<WinInetSession>(settings)) {}

  void Cancel() override {
    std::shared_ptr<Exchange> exchange;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      exchange = exchange_;
    }
    session_->Cancel();
    if (exchange) {
      std::lock_guard lock(exchange->mutex);
      exchange->changed.notify_all();
    }
  }

  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    auto exchange = std::make_shared<Exchange>();
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return TransferResult{false, kNoReply, "the download was cancelled"};
      exchange_ = exchange;
    }
    std::thread(&WinInetTransport::Network, session_, exchange, request).detach();
    TransferResult result = Deliver(*exchange, request, sink, progress);
    std::lock_guard lock(mutex_);
    exchange_.reset();
    return result;
  }

 private:
  // The network thread: the download's blocking calls, handing over what arrives.
  static void Network(std::shared_ptr<WinInetSession> session, std::shared_ptr<Exchange> exchange,
                      TransferRequest request) {
    Exchange& x = *exchange;
    request.on_start = [&x](const TransferHead& head) {
      std::unique_lock lock(x.mutex);
      x.head = head;
      x.changed.notify_all();
      x.changed.wait(lock, [&x] { return x.head_accepted.has_value() || x.abandoned; });
      return !x.abandoned && *x.head_accepted;
    };
    // The bytes wait in `staged` for the progress that follows them; then the caller gets both.
    Exchange::Piece staged;
    auto sink = [&x, &staged](const void* data, size_t size) {
      std::unique_lock lock(x.mutex);
      x.changed.wait(lock, [&x] { return x.queued < Exchange::kMaxQueued || x.abandoned; });
      staged.bytes.assign(static_cast<const char*>(data), size);
      return !x.abandoned;
    };
    auto progress = [&x, &staged](uint64_t received, uint64_t total) {
      std::lock_guard lock(x.mutex);
      staged.received = received, staged.total = total;
      x.queued += staged.bytes.size();
      x.pieces.push_back(std::move(staged));
      x.changed.notify_all();
      return !x.abandoned;
    };
    TransferResult result = session->Fetch(request, sink, progress);
    std::lock_guard lock(x.mutex);
    x.result = result;
    x.changed.notify_all();
  }

  // The caller's side: hands the head and the bytes on as they arrive, until the download ends or the
  // transport is cancelled. The minimum rate is judged here, on the bytes as they reach the caller, so that a
  // server that trickles ends the download whatever WinINet waits for.
  TransferResult Deliver(Exchange& x, const TransferRequest& request, const TransferSink& sink,
                         const TransferProgress& progress) {
    LowSpeedRule pace(settings_.min_bytes_per_second,
                      std::chrono::milliseconds(settings_.low_speed_window_ms));
    pace.Start(LowSpeedRule::Clock::now());
    bool too_slow = false;
    std::unique_lock lock(x.mutex);
    for (;;) {
      x.changed.wait_for(lock, kRateCheckInterval, [&] {
        return Cancelled() || !x.pieces.empty() || (x.head && !x.head_accepted) || x.result.has_value();
      });
      if (Cancelled()) {
        x.abandoned = true;
        x.changed.notify_all();
        return TransferResult{false, kNoReply, "the download was cancelled"};
      }
      if (!x.result && !too_slow && pace.TooSlow(LowSpeedRule::Clock::now())) {
        // The next download must not start beside this one in the session: its call is ended and waited
        // for (a stop still returns at once).
        too_slow = true;
        x.abandoned = true;
        x.changed.notify_all();
        lock.unlock();
        session_->Interrupt();
        lock.lock();
        continue;
      }
      if (x.head && !x.head_accepted) {
        TransferHead head = *x.head;
        lock.unlock();
        bool accepted = !request.on_start || request.on_start(head);
        lock.lock();
        x.head_accepted = accepted;
        x.changed.notify_all();
      } else if (!x.pieces.empty()) {
        Exchange::Piece piece = std::move(x.pieces.front());
        x.pieces.pop_front();
        x.queued -= piece.bytes.size();
        pace.Arrived(piece.bytes.size(), LowSpeedRule::Clock::now());
        x.changed.notify_all();
        if (x.abandoned) continue;  // the caller refused earlier bytes: these are dropped
        lock.unlock();
        bool accepted = sink(piece.bytes.data(), piece.bytes.size()) &&
                        (!progress || progress(piece.received, piece.total));
        lock.lock();
        if (!accepted) {
          x.abandoned = true;
          x.changed.notify_all();
        }
      } else if (x.result && too_slow) {
        return TransferResult{false, x.result->response_code, settings_.LowSpeedText(), true};
      } else if (x.result) {
        return *x.result;
      }
    }
  }

  bool Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // How often a download that waits for the network looks at its rate.
  static constexpr std::chrono::milliseconds kRateCheckInterval{500};

  const TransportSettings settings_;
  std::shared_ptr<WinInetSession> session_;
  std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<Exchange> exchange_;  // of the download in flight
};

}  // namespace

std::unique_ptr<Transport> CreateTransport(const TransportSettings& settings) {
  return std::make_unique<WinInetTransport>(settings);
}

}  // namespace vorn
