#include "process/Fetcher.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/File.h"
#include "platform/FileSystem.h"

namespace vorn {
namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char c) {
    return std::tolower(static_cast<unsigned char>(c)) == expected;
  });
}

// The port text as the platform's integer conversion takes it; 21 when it is not a number in range.
uint16_t ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 21;
  unsigned long value = std::stoul(text);
  return value <= 65535 ? static_cast<uint16_t>(value) : 21;
}

}  // namespace

FtpAddress ParseFtpUrl(const std::string& address) {
  FtpAddress parsed;
  std::string s = address;
  if (StartsWithNoCase(s, "ftp://")) s.erase(0, 6);

  size_t at = s.find('@');
  if (at != std::string::npos) {
    std::string credentials = s.substr(0, at);
    s.erase(0, at + 1);
    size_t colon = credentials.find(':');
    parsed.user = credentials.substr(0, colon);
    if (colon != std::string::npos) parsed.password = credentials.substr(colon + 1);
  } else {
    parsed.user = "Anonymous";
  }

  size_t colon = s.find(':');
  size_t slash = s.find('/');
  if (colon != std::string::npos) {
    parsed.host = s.substr(0, colon);
    // The port runs up to the first "/"; without one after the colon there is no port text.
    bool has_port = slash != std::string::npos && slash > colon;
    parsed.port = has_port ? ParsePort(s.substr(colon + 1, slash - colon - 1)) : 21;
  } else if (slash != std::string::npos) {
    parsed.host = s.substr(0, slash);
  }

  std::string rest = slash == std::string::npos ? std::string() : s.substr(slash + 1);
  size_t last_slash = rest.rfind('/');
  parsed.directory = last_slash == std::string::npos ? "/" : "/" + rest.substr(0, last_slash);
  return parsed;
}

bool IsFinalHttpFailure(int response_code) {
  switch (response_code) {
    case -1:
    case 401:
    case 403:
    case 404:
    case 405:
    case 410:
    case 426:
    case 500:
    case 503:
    case 509:
      return true;
    default:
      return false;
  }
}

TFetcher::TFetcher(Transport& transport, AbortCheck abort_requested, ProgressHandler progress)
    : transport_(transport), abort_requested_(std::move(abort_requested)), progress_(std::move(progress)) {}

FetchOutcome TFetcher::Fetch(const TransferRequest& request, const FetchDestination& destination) {
  // Every FTP failure is retried; over HTTP some answers are final.
  bool is_ftp = StartsWithNoCase(request.url, "ftp://");
  FetchOutcome outcome;
  while (!abort_requested_()) {
    TransferResult result = Attempt(request, destination);
    outcome.response_code = result.response_code;
    if (abort_requested_()) break;
    if (result.complete) {
      outcome.result = FetchResult::kComplete;
      return outcome;
    }
    outcome.error = result.error;
    if (!is_ftp && IsFinalHttpFailure(result.response_code)) {
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
    if (++outcome.attempts == kMaxAttempts) {
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
  }
  // Nothing half-written is left behind for anyone to mistake for the file.
  if (!destination.local_file.empty()) RemoveFile(destination.local_file);
  outcome.result = FetchResult::kAborted;
  return outcome;
}

TransferResult TFetcher::Attempt(const TransferRequest& request, const FetchDestination& destination) {
  progress_(0, 0);
  auto progress = [this](uint64_t received, uint64_t total) {
    progress_(received, total);
    return !abort_requested_();
  };
  if (destination.local_file.empty()) {
    destination.memory->clear();
    auto sink = [&destination](const void* data, size_t size) {
      destination.memory->append(static_cast<const char*>(data), size);
      return true;
    };
    return transport_.Get(request, sink, progress);
  }

  RemoveFile(destination.local_file);
  std::string error;
  std::unique_ptr<File> file = File::Open(destination.local_file, FileMode::kCreate, &error);
  if (!file) return TransferResult{false, -1, "cannot create " + destination.local_file + ": " + error};
  bool written = true;
  auto sink = [&file, &written](const void* data, size_t size) {
    written = file->Write(data, size);
    return written;
  };
  TransferResult result = transport_.Get(request, sink, progress);
  // Not forced to disk: only this run reads the file back, and a run cut short fetches it again.
  if (result.complete && !written) {
    result = TransferResult{false, -1, "cannot write " + destination.local_file};
  }
  file.reset();
  if (!result.complete) RemoveFile(destination.local_file);
  return result;
}

}  // namespace vorn
