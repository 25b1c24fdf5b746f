#include "process/PartialDownload.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace vorn {
namespace {

// The info file: the address, the length and the validator, one per line.
struct PartInfo {
  std::string url;
  uint64_t total = 0;
  std::string validator;
};

bool ReadInfo(Storage& storage, const std::string& path, PartInfo& info) {
  std::unique_ptr<File> file = storage.Exists(path) ? storage.Open(path, FileMode::kReadWriteOwned) : nullptr;
  int64_t size = file ? file->Size() : -1;
  if (size <= 0 || size > 64 * 1024) return false;
  std::string text(static_cast<size_t>(size), '\0');
  if (!file->ReadExactAt(0, text.data(), text.size())) return false;
  std::istringstream lines(text);
  std::string total;
  if (!std::getline(lines, info.url) || !std::getline(lines, total) || !std::getline(lines, info.validator))
    return false;
  if (total.empty() || total.size() > 19 || total.find_first_not_of("0123456789") != std::string::npos)
    return false;
  info.total = std::stoull(total);
  return info.total > 0 && !info.validator.empty();
}

// A patch's download: "tmp", its position in the list, its extension.
bool IsPatchDownload(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "tmp") == 0 &&
         std::isdigit(static_cast<unsigned char>(name[3]));
}

}  // namespace

void PruneKeptParts(const std::string& directory, const PatchDownloadOrder& order, Storage& storage) {
  struct Kept {
    uint64_t order;  // 0 for parts that are not patches
    std::string file;
    uint64_t size;
  };
  std::vector<Kept> kept;
  for (const DirEntry& entry : storage.List(directory)) {
    const std::string suffix = ".part", info_suffix = ".part.info";
    if (!entry.is_directory && entry.name.ends_with(info_suffix)) {
      // An info file outlives its part only where a removal failed.
      const std::string part = entry.name.substr(0, entry.name.size() - info_suffix.size()) + suffix;
      if (!storage.Exists(directory + part)) storage.Remove(directory + entry.name);
      continue;
    }
    if (entry.is_directory || !entry.name.ends_with(suffix)) continue;
    const std::string name = entry.name.substr(0, entry.name.size() - suffix.size());
    const std::string file = directory + name;
    if (!storage.Exists(TPartialDownload::InfoName(file))) continue;
    std::optional<uint64_t> place = IsPatchDownload(name) ? order(name) : 0;
    if (!place) {
      TPartialDownload(file, "", false, nullptr, storage).Discard();
      continue;
    }
    std::unique_ptr<File> part = storage.Open(TPartialDownload::PartName(file), FileMode::kRead);
    int64_t size = part ? part->Size() : -1;
    if (size >= 0) kept.push_back({*place, file, static_cast<uint64_t>(size)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.order < b.order; });
  uint64_t total = 0;
  for (const Kept& part : kept) {
    total += part.size;
    if (total > kKeptPartsLimit) TPartialDownload(part.file, "", false, nullptr, storage).Discard();
  }
}

TPartialDownload::TPartialDownload(std::string local_file, std::string url, bool durable,
                                   FreeSpace free_space, Storage& storage)
    : storage_(storage),
      local_file_(std::move(local_file)),
      url_(std::move(url)),
      part_(PartName(local_file_)),
      info_(InfoName(local_file_)),
      durable_(durable),
      free_space_(free_space ? std::move(free_space) : FreeSpace(FreeDiskSpace)) {}

TPartialDownload::~TPartialDownload() = default;

bool TPartialDownload::Prepare(TransferRequest& request, std::string& error) {
  started_over_ = false;
  written_ = true;
  PartInfo info;
  std::unique_ptr<File> part =
      storage_.Exists(part_) ? storage_.Open(part_, FileMode::kReadWriteOwned) : nullptr;
  int64_t size = part ? part->Size() : -1;
  if (part && ReadInfo(storage_, info_, info) && info.url == url_ && size > 0 &&
      static_cast<uint64_t>(size) < info.total) {
    file_ = std::move(part);
    kept_ = static_cast<uint64_t>(size);
    kept_total_ = info.total;
    kept_validator_ = info.validator;
    position_ = kept_;
    resumable_ = true;
    request.resume_from = kept_;
    request.validator = kept_validator_;
    return true;
  }
  part.reset();
  Discard();
  kept_ = position_ = 0;
  resumable_ = false;
  request.resume_from = 0;
  request.validator.clear();
  file_ = storage_.Open(part_, FileMode::kCreate, &error);
  if (!file_) error = write_error_ = FileWriteError(part_, error).what();
  return file_ != nullptr;
}

bool TPartialDownload::Begin(const TransferHead& head) {
  if (head.offset != 0 &&
      (head.offset != kept_ || head.validator != kept_validator_ || head.total != kept_total_)) {
    // The server continues a version of the file other than the one whose start is kept.
    started_over_ = true;
    return false;
  }
  // A whole file takes the place of the bytes kept from before.
  const uint64_t on_disk = head.offset == 0 ? kept_ : head.offset;
  if (head.total > on_disk &&
      !DiskTakes(head.total - on_disk, "the server announces " + std::to_string(head.total) +
                                           " bytes, more than the disk can take"))
    return false;
  position_ = head.offset;
  resumable_ = head.total > 0 && !head.validator.empty();
  // A whole file replaces what was kept (the server said the version changed, or ignored the range).
  if (head.offset == 0 && kept_ > 0 && !file_->Truncate(0)) return WriteFailed(part_);
  kept_ = head.offset;
  if (!resumable_) {
    storage_.Remove(info_);
    return true;
  }
  return head.offset > 0 || WriteInfo(head);
}

bool TPartialDownload::WriteInfo(const TransferHead& head) {
  storage_.Remove(info_);
  std::string text = url_ + "\n" + std::to_string(head.total) + "\n" + head.validator + "\n";
  std::unique_ptr<File> info = storage_.Open(info_, FileMode::kCreate);
  if (!info || !info->WriteAt(0, text.data(), text.size())) return WriteFailed(info_);
  return true;
}

bool TPartialDownload::Write(const void* data, size_t size) {
  if (!written_) return false;
  // Also when the server stated no length, or a disk shared with other writers fills meanwhile.
  unchecked_ += size;
  if (unchecked_ >= kDiskCheckInterval) {
    unchecked_ = 0;
    if (!DiskTakes(size, "the disk is nearly full")) return false;
  }
  if (!file_->WriteAt(position_, data, size)) return WriteFailed(part_);
  // Bytes kept from before are read back once, before the first new ones; should that fail, Digest() tries
  // again with everything not yet digested.
  if (sha_ && (digested_ == position_ || (digested_ < position_ && DigestUpTo(position_)))) {
    sha_->Update(data, size);
    digested_ += size;
  }
  position_ += size;
  return true;
}

bool TPartialDownload::WriteFailed(const std::string& path) {
  write_error_ = FileWriteError(path).what();
  return written_ = false;
}

bool TPartialDownload::DiskTakes(uint64_t bytes, const std::string& reason) {
  size_t separator = part_.find_last_of("\\/");
  std::optional<uint64_t> free =
      free_space_(separator == std::string::npos ? "." : part_.substr(0, separator + 1));
  if (!free || (bytes <= *free && *free - bytes >= kDiskReserve)) return true;
  write_error_ = FileWriteError(local_file_, reason).what();
  return written_ = false;
}

bool TPartialDownload::Finish(bool complete, std::string& error) {
  if (complete && written_) {
    // Only a file that outlives the run is flushed. Any other is used and deleted within the run, so its
    // bytes need never reach the disk: a power loss only makes the next run fetch it again.
    const bool flushed = !durable_ || file_->Flush();
    // The reason is the failed operation's, not that of the removals after it.
    std::string reason = flushed ? std::string() : LastFileError();
    file_.reset();
    storage_.Remove(local_file_);
    storage_.Remove(info_);
    if (flushed &&
        (durable_ ? storage_.Rename(part_, local_file_) : storage_.RenameLazily(part_, local_file_)))
      return true;
    if (flushed) reason = LastFileError();
    error = write_error_ = FileWriteError(local_file_, reason).what();
    storage_.Remove(part_);
    return false;
  }
  if (!written_) error = write_error_;
  // Kept on the disk for a later run; a part that cannot be resumed is of no use.
  bool keep = resumable_ && written_ && !started_over_ && position_ > 0 && file_->Flush();
  file_.reset();
  if (!keep) Discard();
  return false;
}

void TPartialDownload::DigestWhileWriting() {
  sha_ = std::make_unique<TSha512>();
  digested_ = 0;
}

bool TPartialDownload::DigestUpTo(uint64_t end) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(end - digested_, 1 << 20)));
  while (digested_ < end) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - digested_));
    if (!file_->ReadExactAt(digested_, buffer.data(), count)) return false;
    sha_->Update(buffer.data(), count);
    digested_ += count;
  }
  return true;
}

std::optional<std::string> TPartialDownload::Digest() {
  int64_t size = written_ ? file_->Size() : -1;
  if (size < 0) return std::nullopt;
  if (!sha_ || digested_ > static_cast<uint64_t>(size)) DigestWhileWriting();
  if (!DigestUpTo(static_cast<uint64_t>(size))) return std::nullopt;
  return sha_->Digest();
}

void TPartialDownload::Discard() {
  file_.reset();
  storage_.Remove(part_);
  storage_.Remove(info_);
}

}  // namespace vorn
