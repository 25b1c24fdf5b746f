// The servers a file may come from, first to last: base_url and base_url2 ... base_url9 for the core file
// and the patch list, file_url and file_url2 ... file_url9 for the files fetched by name. A file is asked
// of the first server first and of the next one when a server cannot give it (no connection, a final
// answer, every attempt used up, a file that fails its signature); the last server's failure is the
// file's. The next file starts again at the first server.
//
// The attempts are shared out so that a failing server costs little while another one follows it. The
// last server of a file gets what a single server gets (kMaxAttempts, with growing pauses), so mirrors
// never make a run give up sooner. A server with another after it gets kMirrorAttempts, and one that could
// not give the last file it was asked for gets one attempt, without a pause: a server that answers 502 for
// good costs one request per file. A server that was too slow is not asked again in the run while another
// follows it, since each of its attempts costs a whole stall time-out. A server is a scheme, host and port.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Transport.h"
#include "process/Fetcher.h"

namespace vorn {

class TMirrors {
 public:
  static constexpr int kMirrorAttempts = 3;

  // One server's download of the file, in at most `max_attempts` attempts.
  using FetchFrom = std::function<FetchOutcome(const TransferRequest& server, int max_attempts)>;

  // Fetches the file from `servers` (its requests, first to last) in turn until one gives it or nothing
  // more may be asked; `asked` is the last server asked. Any thread may call it.
  FetchOutcome Fetch(const std::vector<TransferRequest>& servers, const FetchFrom& fetch,
                     TransferRequest& asked);

  // Whether a file that ended with `outcome` is asked of the next server: not after a stop, nor when the
  // local disk failed.
  static bool MovesOn(const FetchOutcome& outcome);
  // Whether the server of `url` has given this run a file: it is up, so a new connection it refuses is
  // one login too many rather than a server down.
  bool GaveAFile(const std::string& url) const;

 private:
  // The attempts the server of `url` gets when `last` tells whether no other follows it; 0: not asked.
  int AttemptsFor(const std::string& url, bool last);
  void Record(const std::string& url, const FetchOutcome& outcome);

  mutable std::mutex mutex_;
  std::set<std::string> gave_;      // gave a file
  std::set<std::string> failed_;    // could not give the last file they were asked for
  std::set<std::string> too_slow_;  // given up on as too slow
};

}  // namespace vorn
