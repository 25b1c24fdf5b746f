#include "process/Mirrors.h"

#include "platform/Address.h"

namespace vorn {
namespace {

// The server of an address: its scheme, host and port; the address itself when it names none.
std::string ServerOf(const std::string& url) {
  Address address;
  if (!ParseAddress(url, address)) return url;
  return std::to_string(static_cast<int>(address.scheme)) + "://" + address.host + ":" +
         std::to_string(address.port);
}

}  // namespace

bool TMirrors::MovesOn(const FetchOutcome& outcome) {
  return outcome.write_error.empty() &&
         (outcome.result == FetchResult::kFailed || outcome.result == FetchResult::kNotSigned);
}

FetchOutcome TMirrors::Fetch(const std::vector<TransferRequest>& servers, const FetchFrom& fetch,
                             TransferRequest& asked) {
  FetchOutcome outcome;
  for (size_t i = 0; i < servers.size(); ++i) {
    const int attempts = AttemptsFor(servers[i].url, i + 1 == servers.size());
    if (attempts == 0) continue;
    asked = servers[i];
    outcome = fetch(asked, attempts);
    Record(asked.url, outcome);
    if (!MovesOn(outcome)) break;
  }
  return outcome;
}

bool TMirrors::GaveAFile(const std::string& url) const {
  const std::string server = ServerOf(url);
  std::lock_guard<std::mutex> lock(mutex_);
  return gave_.count(server) > 0;
}

int TMirrors::AttemptsFor(const std::string& url, bool last) {
  if (last) return kMaxAttempts;
  const std::string server = ServerOf(url);
  std::lock_guard<std::mutex> lock(mutex_);
  if (too_slow_.count(server)) return 0;
  return failed_.count(server) ? 1 : kMirrorAttempts;
}

void TMirrors::Record(const std::string& url, const FetchOutcome& outcome) {
  const std::string server = ServerOf(url);
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcome.result == FetchResult::kComplete) {
    gave_.insert(server);
    failed_.erase(server);
    too_slow_.erase(server);
  } else if (MovesOn(outcome)) {
    failed_.insert(server);
    if (outcome.too_slow) too_slow_.insert(server);
  }
}

}  // namespace vorn
