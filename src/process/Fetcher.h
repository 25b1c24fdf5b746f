// One download with the retry rules of a patch run: up to eleven attempts with a growing pause between
// them, no retry for the HTTP answers that will not change by asking again, a transfer that is not
// complete counts as a failed attempt, and an abort request stops at once without handing anything on. A
// server too slow (stalled, or below the minimum rate) for two attempts in a row is given up on.
// A download into a local file resumes where a cut-off attempt (or run) left it. A download with a check
// (the signed manifest's entry of the file) is complete only when it passes the check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Storage.h"
#include "platform/Transport.h"
#include "process/Manifest.h"

namespace vorn {

constexpr int kMaxAttempts = 11;

// The most bytes a file held in memory may have; honest sites stay far below. A server that states or
// sends more gets no further attempt: the download fails at once.
constexpr size_t kCoreFileLimit = 1 << 20;
constexpr size_t kPatchListLimit = 8 << 20;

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

// The pause after `failed_attempts` failed attempts: from half a second, doubling up to four seconds, then
// spread by up to 15% either way by `jitter` (0 to 1), so clients that failed together do not come back
// together.
std::chrono::milliseconds RetryPause(int failed_attempts, double jitter);

enum class FetchResult {
  kComplete,   // the whole file arrived
  kFailed,     // a final answer, or every attempt failed
  kNotSigned,  // the file is not the one the operator signed (length, digest or signature): nothing of it is
               // handed on
  kAborted,    // an abort was requested; nothing is handed on
};

struct FetchOutcome {
  FetchResult result = FetchResult::kAborted;
  int attempts = 0;         // failed attempts
  int response_code = -1;   // of the last attempt
  std::string error;        // of the last failed attempt
  std::string write_error;  // the local file could not be written ("Cannot write ...: reason.")
  bool too_slow = false;    // given up on because the server was too slow
};

// What a download must be to be handed on, from the operator's signed manifest.
struct FetchCheck {
  // The file's exact length and SHA-512 digest. The length also bounds the transfer: a file that is
  // longer is cut there and refused.
  std::optional<TListedFile> listed;
  // For a file held in memory: true when its bytes are good (the manifest's own signature).
  std::function<bool(const std::string& bytes)> accepts;

  bool Any() const { return listed || accepts; }
};

// Where the bytes go: a local file (written only once complete; the bytes of a cut-off download wait in
// its part file, see TPartialDownload) or memory.
struct FetchDestination {
  std::string local_file;  // empty: memory
  std::string* memory = nullptr;
  bool durable = false;  // the local file outlives the run: on the disk before it gets its name
  size_t memory_limit = kPatchListLimit;
  FetchCheck check{};
  Storage* storage = &Storage::System();  // where the local file is written
};

class TFetcher {
 public:
  using AbortCheck = std::function<bool()>;
  // Called when an attempt begins (total 0) and as bytes arrive, with the announced total (0 when unknown).
  using ProgressHandler = std::function<void(uint64_t received, uint64_t total)>;
  // Waits after `failed_attempts` failed attempts; false when the run stopped during the wait. None: no
  // pause.
  using Pause = std::function<bool(int failed_attempts)>;

  TFetcher(Transport& transport, AbortCheck abort_requested, ProgressHandler progress, Pause pause = nullptr);

  // At most `max_attempts` attempts; fewer when another server can be asked for the file instead.
  FetchOutcome Fetch(const TransferRequest& request, const FetchDestination& destination,
                     int max_attempts = kMaxAttempts);

  // Called as the body of an attempt into a local file begins, with the byte it continues from (0 when the
  // whole file comes): the progress reports count the kept bytes too, the network brings only the rest.
  void OnBodyStart(std::function<void(uint64_t offset)> body_start) { body_start_ = std::move(body_start); }

 private:
  // What an attempt found besides its transfer's result.
  struct AttemptNotes {
    bool started_over = false;  // the server no longer had the version of the file whose start was kept
    bool not_signed = false;    // fails its check (FetchCheck): nothing is handed on
    bool too_large = false;     // larger than the memory destination takes
    std::string write_error;    // why the local file could not be written
  };
  TransferResult Attempt(const TransferRequest& request, const FetchDestination& destination,
                         AttemptNotes& notes);
  static bool PassesCheck(const FetchCheck& check, const std::string& bytes);

  Transport& transport_;
  AbortCheck abort_requested_;
  ProgressHandler progress_;
  Pause pause_;
  std::function<void(uint64_t offset)> body_start_;
};

}  // namespace vorn
