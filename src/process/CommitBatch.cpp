#include "process/CommitBatch.h"

#include <future>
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
  for (const std::string& path : unflushed_files_) {
    std::unique_ptr<File> file = storage_.Open(path, FileMode::kReadWrite);
    if (file && !file->Flush()) throw FileWriteError(path);
  }
  unflushed_files_.clear();
}

TCommitBatch::ApplyingTime::~ApplyingTime() {
  if (batch_.applying_since_ && batch_.uncommitted_)
    batch_.uncommitted_work_ += batch_.clock_() - *batch_.applying_since_;
  batch_.applying_since_.reset();
}

}  // namespace vorn
