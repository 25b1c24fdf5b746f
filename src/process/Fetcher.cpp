#include "process/Fetcher.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "platform/Address.h"
#include "platform/FileSystem.h"
#include "process/PartialDownload.h"

namespace vorn {
namespace {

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
  if (IsFtpAddress(s)) s.erase(0, 6);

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

std::chrono::milliseconds RetryPause(int failed_attempts, double jitter) {
  constexpr int kFirstMs = 500, kLongestMs = 4000;
  int base = kFirstMs;
  for (int i = 1; i < failed_attempts && base < kLongestMs; ++i) base *= 2;
  base = std::min(base, kLongestMs);
  // Rounded, not truncated: the x87 unit of i686 builds keeps extra precision, so a product that is whole
  // in double arithmetic (500 * 1.0) can come out just below it there.
  return std::chrono::milliseconds(std::llround(base * (0.85 + 0.3 * std::clamp(jitter, 0.0, 1.0))));
}

TFetcher::TFetcher(Transport& transport, AbortCheck abort_requested, ProgressHandler progress, Pause pause)
    : transport_(transport),
      abort_requested_(std::move(abort_requested)),
      progress_(std::move(progress)),
      pause_(std::move(pause)) {}

FetchOutcome TFetcher::Fetch(const TransferRequest& request, const FetchDestination& destination,
                             int max_attempts) {
  // Every FTP failure is retried; over HTTP some answers are final.
  bool is_ftp = IsFtpAddress(request.url);
  bool started_over = false, last_too_slow = false;
  FetchOutcome outcome;
  while (!abort_requested_()) {
    AttemptNotes notes;
    TransferResult result = Attempt(request, destination, notes);
    outcome.response_code = result.response_code;
    outcome.write_error = notes.write_error;
    if (abort_requested_()) break;
    if (notes.not_signed) {
      outcome.result = FetchResult::kNotSigned;
      return outcome;
    }
    if (result.complete) {
      outcome.result = FetchResult::kComplete;
      return outcome;
    }
    // The local disk failed, not the server: asking again will not help.
    if (!outcome.write_error.empty()) {
      outcome.error = result.error;
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
    // A new version of the file on the server is not a failure of the server: fetch it whole, once.
    if (notes.started_over && !started_over) {
      started_over = true;
      continue;
    }
    outcome.error = result.error;
    // A server that sends more than the file may have will send it again.
    if (notes.too_large) {
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
    // A slow attempt may have met a bad route, so it gets one more; a second one in a row is the server.
    if (result.too_slow && last_too_slow) {
      ++outcome.attempts;
      outcome.too_slow = true;
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
    last_too_slow = result.too_slow;
    if (!result.too_slow && !is_ftp && IsFinalHttpFailure(result.response_code)) {
      // The file is gone: what was kept of it is of no use.
      if (!destination.local_file.empty())
        TPartialDownload(destination.local_file, request.url, false, nullptr, *destination.storage).Discard();
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
    if (++outcome.attempts >= max_attempts) {
      outcome.too_slow = result.too_slow;
      outcome.result = FetchResult::kFailed;
      return outcome;
    }
    if (pause_ && !pause_(outcome.attempts)) break;
  }
  // A stop hands nothing on; the bytes of a cut download stay in its part file for the next run.
  outcome.result = FetchResult::kAborted;
  return outcome;
}

bool TFetcher::PassesCheck(const FetchCheck& check, const std::string& bytes) {
  if (check.listed && (bytes.size() != check.listed->length || TSha512::Of(bytes) != check.listed->sha512))
    return false;
  return !check.accepts || check.accepts(bytes);
}

TransferResult TFetcher::Attempt(const TransferRequest& request, const FetchDestination& destination,
                                 AttemptNotes& notes) {
  progress_(0, 0);
  auto progress = [this](uint64_t received, uint64_t total) {
    progress_(received, total);
    return !abort_requested_();
  };
  const FetchCheck& check = destination.check;
  // The most bytes the file may have; a listed file is cut at its length and refused.
  const uint64_t listed_bound = check.listed ? check.listed->length : UINT64_MAX;
  if (destination.local_file.empty()) {
    std::string& memory = *destination.memory;
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(destination.memory_limit, listed_bound));
    memory.clear();
    TransferRequest bounded = request;
    bool over_limit = false;
    bounded.on_start = [&memory, &over_limit, limit](const TransferHead& head) {
      over_limit = head.total > limit;
      if (!over_limit) memory.reserve(static_cast<size_t>(head.total));
      return !over_limit;
    };
    auto sink = [&memory, &over_limit, limit](const void* data, size_t size) {
      over_limit = size > limit - memory.size();
      if (!over_limit) memory.append(static_cast<const char*>(data), size);
      return !over_limit;
    };
    TransferResult result = transport_.Get(bounded, sink, progress);
    // Longer than the manifest lists it is not the signed file; longer than any file of its kind may be is
    // rubbish.
    notes.not_signed = over_limit && listed_bound <= destination.memory_limit;
    notes.too_large = over_limit && !notes.not_signed;
    if (over_limit) {
      memory.clear();
      memory.shrink_to_fit();
      if (notes.not_signed) return result;
      return TransferResult{
          false, result.response_code,
          "larger than the " + std::to_string(limit) + " bytes a file of this kind may have"};
    }
    if (result.complete && check.Any() && !PassesCheck(check, memory)) {
      notes.not_signed = true;
      memory.clear();
    }
    return result;
  }

  TPartialDownload partial(destination.local_file, request.url, destination.durable, nullptr,
                           *destination.storage);
  TransferRequest resumed = request;
  std::string error;
  if (!partial.Prepare(resumed, error)) {
    notes.write_error = partial.WriteError();
    return TransferResult{false, -1, error};
  }
  if (check.listed) partial.DigestWhileWriting();
  // Where the next byte lands in the file, kept bytes included.
  uint64_t end = 0;
  bool over_listed = false;
  resumed.on_start = [this, &partial, &end, &over_listed, listed_bound](const TransferHead& head) {
    over_listed = head.total > listed_bound || head.offset > listed_bound;
    if (over_listed || !partial.Begin(head)) return false;
    end = head.offset;
    if (body_start_) body_start_(head.offset);
    return true;
  };
  auto sink = [&partial, &end, &over_listed, listed_bound](const void* data, size_t size) {
    over_listed = size > listed_bound - end;
    if (over_listed) return false;
    end += size;
    return partial.Write(data, size);
  };
  TransferResult result = transport_.Get(resumed, sink, progress);
  notes.started_over = partial.StartedOver();
  if (over_listed || (result.complete && check.listed)) {
    // Checked as a whole, kept bytes of an earlier attempt included, before the file gets its name.
    std::optional<std::string> digest = over_listed ? std::nullopt : partial.Digest();
    if (!digest || end != check.listed->length || *digest != check.listed->sha512) {
      notes.not_signed = true;
      partial.Discard();
      return result;
    }
  }
  if (!partial.Finish(result.complete, error) && result.complete) {
    result = TransferResult{false, -1, error};
  }
  notes.write_error = partial.WriteError();
  return result;
}

}  // namespace vorn
