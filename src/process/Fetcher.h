// One download with the retry rules of a patch run: up to eleven attempts, no retry for the HTTP answers
// that will not change by asking again, a transfer that is not complete counts as a failed attempt, and
// an abort request stops at once without handing anything on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Transport.h"

namespace vorn {

constexpr int kMaxAttempts = 11;

// The parts of an "ftp://[user[:password]@]host[:port]/[directory/]" address.
struct FtpAddress {
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 21;
  std::string directory;  // "/" or "/a/b", without a trailing "/"
};
FtpAddress ParseFtpUrl(const std::string& address);

// True for the HTTP answers that are final: asking again will not help.
bool IsFinalHttpFailure(int response_code);

enum class FetchResult {
  kComplete,  // the whole file arrived
  kFailed,    // a final answer, or every attempt failed
  kAborted,   // an abort was requested; nothing is handed on
};

struct FetchOutcome {
  FetchResult result = FetchResult::kAborted;
  int attempts = 0;        // failed attempts
  int response_code = -1;  // of the last attempt
  std::string error;       // of the last failed attempt
};

// Where the bytes go: a local file (replaced at each attempt, removed after a failure) or memory.
struct FetchDestination {
  std::string local_file;  // empty: memory
  std::string* memory = nullptr;
};

class TFetcher {
 public:
  using AbortCheck = std::function<bool()>;
  // Called when an attempt begins (total 0) and as bytes arrive, with the announced total (0 when unknown).
  using ProgressHandler = std::function<void(uint64_t received, uint64_t total)>;

  TFetcher(Transport& transport, AbortCheck abort_requested, ProgressHandler progress);

  FetchOutcome Fetch(const TransferRequest& request, const FetchDestination& destination);

 private:
  TransferResult Attempt(const TransferRequest& request, const FetchDestination& destination);

  Transport& transport_;
  AbortCheck abort_requested_;
  ProgressHandler progress_;
};

}  // namespace vorn
