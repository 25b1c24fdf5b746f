#include "process/CommitBatch.h"

#include <future>
#include <map>
#include <memory>

#include "archives/Grf.h"
#include "platform/File.h"

namespace vorn {

void TCommitBatch::Commit(TGrf* archive, const std::function<void()>& record) {
  // The files are flushed while the archive saves; a failed save waits for them before it throws.
  std::future<void> files_flushed;
  if (!unflushed_files_.empty())
    files_flushed = std::async(std::launch::async, [this] { FlushWrittenFiles(); });
  if (archive && archive->Modified()) archive->Save();
  if (files_flushed.valid()) files_flushed.get();
  record();
  uncommitted_ = false;
  uncommitted_work_ = {};
  // The rest of a patch applied across a commit belongs to the next batch; the commit itself does not.
  if (applying_since_) applying_since_ = clock_();
}

void TCommitBatch::FlushWrittenFiles() {
  // Each was sent on its way to the disk when it was written, so little is left to wait for. A file that a
  // later patch deleted is not there to flush.
  // The folders that must keep the names of the files and of the folders made for them, each with one of
  // those names.
  std::map<std::string, std::string> folders;
  for (const std::string& path : unflushed_files_) {
    std::unique_ptr<File> file = storage_.Open(path, FileMode::kReadWrite);
    if (!file) continue;
    if (!file->Flush()) throw FileWriteError(path);
    for (std::string level = path; level.size() > game_dir_.size() && level.starts_with(game_dir_);) {
      const size_t separator = level.find_last_of("\\/");
      if (!folders.emplace(level.substr(0, separator), level).second) break;
      level.erase(separator);
    }
  }
  // Only once every file is on the disk: a name that outlived its file's bytes would give an empty file.
  for (const auto& [folder, name] : folders)
    if (!storage_.SyncDirectoryOf(name)) throw FileWriteError(name);
  unflushed_files_.clear();
}

TCommitBatch::ApplyingTime::~ApplyingTime() {
  if (batch_.applying_since_ && batch_.uncommitted_)
    batch_.uncommitted_work_ += batch_.clock_() - *batch_.applying_since_;
  batch_.applying_since_.reset();
}

}  // namespace vorn
