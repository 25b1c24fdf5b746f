// A download into a local file that survives being cut off. The bytes so far stay in "<file>.part" and
// what identifies the server's version of the file (its address, length and validator) in
// "<file>.part.info", so a later attempt, or the next run, asks only for the rest. Only a complete download
// ever gets the file's own name, so a part is never applied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/File.h"
#include "platform/Signature.h"
#include "platform/Storage.h"
#include "platform/Transport.h"

namespace vorn {

// A download leaves at least this much of its disk free, so that a server cannot fill the disk and the run
// still has room to apply what it fetched: it is refused before its first byte when the length the server
// states would leave less, and stopped while writing once the disk is this full.
constexpr uint64_t kDiskReserve = 64 << 20;
// The bytes a download writes between two looks at the free space.
constexpr uint64_t kDiskCheckInterval = 16 << 20;
// The parts kept in a game folder for later runs add up to at most this many bytes.
constexpr uint64_t kKeptPartsLimit = 2ull << 30;

// Where the download of a patch (named "tmp", its list position and its extension) comes among those still
// to come, as a key that sorts the earlier ones first; nothing when no later download has that name.
using PatchDownloadOrder = std::function<std::optional<uint64_t>(const std::string& name)>;

// Removes the parts kept in `directory` (those beside their info file) that no later download asks for: the
// parts of patch downloads that `order` does not place. Should those left add up to more than
// kKeptPartsLimit, the parts asked for last go until they do not; the other parts (program updates and
// client files) come before every patch. An info file whose part is gone goes too.
void PruneKeptParts(const std::string& directory, const PatchDownloadOrder& order,
                    Storage& storage = Storage::System());

class TPartialDownload {
 public:
  // The free space of the volume holding a folder (FreeDiskSpace); tests make their own disks.
  using FreeSpace = std::function<std::optional<uint64_t>(const std::string& directory)>;

  // A `durable` download is flushed to the disk before it gets its name, for a file that outlives the run.
  TPartialDownload(std::string local_file, std::string url, bool durable = false,
                   FreeSpace free_space = nullptr, Storage& storage = Storage::System());
  ~TPartialDownload();
  TPartialDownload(const TPartialDownload&) = delete;
  TPartialDownload& operator=(const TPartialDownload&) = delete;

  // Asks for the rest when the bytes kept from before belong to this address and can be resumed; drops
  // them otherwise. False when the part file cannot be created (`error` says why).
  bool Prepare(TransferRequest& request, std::string& error);
  // The server's answer is about to arrive. False when it does not continue the kept bytes' version of the
  // file: they are dropped and the download has to start over (StartedOver()).
  bool Begin(const TransferHead& head);
  bool Write(const void* data, size_t size);
  // The transfer has ended. A complete one becomes the local file (false when that failed); what a cut one
  // delivered is kept for the next attempt when the server named a version to resume against.
  bool Finish(bool complete, std::string& error);
  // Takes the SHA-512 digest of the bytes as they are written, so that Digest() reads back only the bytes
  // kept from before, not the whole file.
  void DigestWhileWriting();
  // The SHA-512 digest of everything in the part file; nothing when it cannot be read back.
  std::optional<std::string> Digest();
  // Drops the kept bytes: the file is gone from the server, or the download is given up.
  void Discard();

  bool StartedOver() const { return started_over_; }
  // Why the local file could not be written ("Cannot write ...: reason."); empty while it could.
  const std::string& WriteError() const { return write_error_; }
  static std::string PartName(const std::string& local_file) { return local_file + ".part"; }
  static std::string InfoName(const std::string& local_file) { return local_file + ".part.info"; }

 private:
  bool WriteInfo(const TransferHead& head);
  // Feeds the part file's bytes from `digested_` up to `end` to the digest; false when they cannot be read.
  bool DigestUpTo(uint64_t end);
  // Records that `path` could not be written; always false.
  bool WriteFailed(const std::string& path);
  // False, with the reason recorded, when `bytes` more would leave the disk less than kDiskReserve free.
  bool DiskTakes(uint64_t bytes, const std::string& reason);

  Storage& storage_;
  const std::string local_file_, url_, part_, info_;
  const bool durable_;
  const FreeSpace free_space_;
  uint64_t unchecked_ = 0;  // bytes written since the free space was last looked at
  std::unique_ptr<File> file_;
  std::unique_ptr<TSha512> sha_;
  uint64_t digested_ = 0;  // the part file's bytes before this are in `sha_`
  uint64_t kept_ = 0;      // bytes kept from before, asked to be continued
  uint64_t kept_total_ = 0;
  std::string kept_validator_;
  uint64_t position_ = 0;
  bool resumable_ = false;  // the server named the version and the length of what is being written
  bool written_ = true;
  bool started_over_ = false;
  std::string write_error_;
};

}  // namespace vorn
