// The resource block appended to the end of the patcher's executable: the configuration ("conf"), the
// language text ("lang") and the skin images, each one zlib stream, found through a compressed entry table.
//
// Layout (all integers 32-bit little-endian; F is the file size, N the trailer, S = F - N - 4):
//   S        EntryCount, TableSize, TableOffset (absolute)
//   S + 12   entry streams (placed anywhere in the block; each record says where, counted from S)
//   ...      the entry table: one zlib stream of records {u8 name length, name, PackedSize, Size, Offset}
//   F - 4    N, the number of bytes from S up to the trailer
//
// The block comes from a file anyone can edit, so every size and offset is checked against the file before
// it is used; a block that does not hold together raises EConfStreamError.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"

namespace vorn {

class EConfStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// djb2: 5381, then hash * 33 + byte for every byte, modulo 2^32.
uint32_t NameHash(std::string_view name);

// True when the file cannot be opened for reading and writing while others may only read it (in use,
// read-only or missing).
bool IsFileInUse(const std::string& file_name);

struct TConfFile {
  uint32_t PackedSize = 0;
  uint32_t Size = 0;    // as recorded; extraction inflates the whole stream whatever it says
  uint64_t Offset = 0;  // absolute file offset of the entry's stream
  uint32_t Hash = 0;    // NameHash(Name)
  std::string Name;
};
using TConfFiles = std::vector<TConfFile>;

class TConfStream {
 public:
  // Opens the file and reads its block. A file that is in use is only read (the running executable);
  // otherwise it is opened for writing without sharing, gets an empty block when it has none, and with
  // `truncate` its block is replaced by an empty one (the packing tool starts a new block that way).
  // Returns true when the block was read (possibly empty), false for a read-only file without a block.
  // Raises EConfStreamError when the file cannot be opened or its block is damaged; a damaged block is
  // never truncated.
  bool Open(const std::string& file_name, bool truncate);
  // Opens the file for reading only, whether or not others use it, and reads its block.
  bool OpenReadOnly(const std::string& file_name);

  // Index into Entries() of the last entry named exactly `name`, or -1.
  int FindEntry(std::string_view name) const;

  // Replaces `dest` with the entry's bytes, inflated. A name that is not in the block is read from a loose
  // file instead ("config.ini" for "conf", "language.ini" for "lang", else the name itself, relative to the
  // current directory), unchanged. False, with `dest` untouched, when neither exists. Raises
  // EConfStreamError on a damaged entry or an unreadable loose file.
  bool Extract(std::string_view name, std::string& dest);

  const TConfFiles& Entries() const { return entries_; }
  bool ReadOnly() const { return read_only_; }
  uint64_t BlockStart() const { return block_start_; }
  uint32_t BlockSize() const { return block_size_; }
  uint32_t EntryCount() const { return entry_count_; }
  uint32_t TableSize() const { return table_size_; }
  uint32_t TableOffset() const { return table_offset_; }

 private:
  void OpenFile(const std::string& file_name, FileMode mode);
  bool BlockPresent();
  void ReadBlock();
  void AppendEmptyBlock();
  uint64_t FileSize();
  [[noreturn]] void Fail(const std::string& what) const;
  [[noreturn]] void Damaged(const std::string& what) const;

  std::string file_name_;
  std::unique_ptr<File> stream_;
  bool read_only_ = false;
  uint64_t block_start_ = 0;
  uint32_t block_size_ = 0;
  uint32_t entry_count_ = 0;
  uint32_t table_size_ = 0;
  uint32_t table_offset_ = 0;
  TConfFiles entries_;
};

}  // namespace vorn
