// The commit that consecutive patches into the same archive share. A commit of a large archive costs a
// fraction of a second, so patches share one until applying them has taken kCommitInterval, and a kill
// loses no more than this much work. Waits for downloads do not count, so a slow server does not end
// batches by the clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Storage.h"

namespace vorn {

class TGrf;

constexpr std::chrono::seconds kCommitInterval{2};

class TCommitBatch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The files patches wrote below `game_dir` (with a trailing separator) are flushed through `storage`.
  TCommitBatch(Clock clock, Storage& storage, std::string game_dir)
      : clock_(std::move(clock)), storage_(storage), game_dir_(std::move(game_dir)) {}

  // A patch is about to be merged into the open game archive, which now holds work to commit.
  void NoteUncommittedWork() { uncommitted_ = true; }
  // A patch wrote this file into the game folder; the next commit makes it durable before it records the
  // patch.
  void NoteWrittenFile(std::string path) { unflushed_files_.push_back(std::move(path)); }
  // True when applying the patches merged since the last commit has taken kCommitInterval.
  bool Due() const { return uncommitted_ && uncommitted_work_ >= kCommitInterval; }

  // Saves `archive` (none: no archive is open) when it has unsaved changes, then calls `record`, which
  // records the last applied id that the archive now holds. The status file is written only once the
  // archive and the files that patches wrote hold what it will claim.
  void Commit(TGrf* archive, const std::function<void()>& record);

  // Counts the time a patch takes to apply towards the bound, however its application ends.
  class ApplyingTime {
   public:
    explicit ApplyingTime(TCommitBatch& batch) : batch_(batch) { batch_.applying_since_ = batch_.clock_(); }
    ~ApplyingTime();
    ApplyingTime(const ApplyingTime&) = delete;
    ApplyingTime& operator=(const ApplyingTime&) = delete;

   private:
    TCommitBatch& batch_;
  };

 private:
  // Makes the files patches wrote since the last commit durable, their names and the folders made for them
  // too, so that a power loss cannot leave the status file claiming a patch whose files never reached the
  // disk.
  void FlushWrittenFiles();

  const Clock clock_;
  Storage& storage_;
  const std::string game_dir_;
  bool uncommitted_ = false;
  std::vector<std::string> unflushed_files_;  // written by patches since the last commit
  std::chrono::steady_clock::duration uncommitted_work_{};
  std::optional<std::chrono::steady_clock::time_point> applying_since_;
};

}  // namespace vorn
