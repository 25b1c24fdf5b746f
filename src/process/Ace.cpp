#include "process/Ace.h"

#include <zlib.h>

#include <stdexcept>

namespace vorn {
namespace {

constexpr char kMagic[3] = {'A', 'C', 'E'};
constexpr uint64_t kLastIdOffset = 11;
constexpr size_t kHeaderSize = 23;

uint32_t ReadWord(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutWord(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

uint8_t TAce::Open(const std::string& name) {
  stream_.reset();
  IsOpen = false;
  name_ = name;
  if (!storage_.Exists(name)) CreateNew(name);
  stream_ = storage_.Open(name, FileMode::kReadWrite);
  if (stream_ == nullptr) return kInUse;

  unsigned char header[kHeaderSize];
  // A file too short to hold the header cannot be a status file either.
  if (!stream_->ReadExactAt(0, header, sizeof(header)) ||
      std::string_view(reinterpret_cast<char*>(header), 3) != std::string_view(kMagic, 3)) {
    return kInvalid;
  }
  // Table offset (3), table count (7) and reserved (15) are not used by this program.
  uint32_t last_id = ReadWord(header + kLastIdOffset);
  uint32_t version = ReadWord(header + 19);
  if (version != 0) return kUnsupportedVersion;
  LastId = last_id;
  IsOpen = true;
  return kOpened;
}

void TAce::SaveLastId(uint32_t id) {
  if (!IsOpen) return;
  std::string word;
  PutWord(word, id);
  // Four bytes within the first sector: the write is whole or not there after a power cut.
  if (!stream_->WriteAt(kLastIdOffset, word.data(), word.size()) || !stream_->Flush())
    throw FileWriteError(name_);
  LastId = id;
}

bool TAce::IsLocked(const std::string& name) {
  return File::Open(name, FileMode::kReadWrite) == nullptr;
}

void TAce::CreateNew(const std::string& name) {
  // The empty table, compressed at the highest level as the format's writers do.
  Bytef table[16];
  uLongf table_size = sizeof(table);
  if (compress2(table, &table_size, nullptr, 0, Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("cannot compress the table of " + name + ".");
  }
  std::string bytes(kMagic, sizeof(kMagic));
  for (uint32_t word : {0u, 1u, 0u, 0u, 0u})
    PutWord(bytes, word);  // offset, count, last id, reserved, version
  PutWord(bytes, static_cast<uint32_t>(table_size));
  PutWord(bytes, 0);
  bytes.append(reinterpret_cast<char*>(table), table_size);

  // Whole or not there, so that a write that fails half-way (a full disk) leaves no half-written status
  // file, which every later run would refuse; and its name survives a power cut as well: a status file
  // that comes back missing reads as id 0.
  WriteWholeFile(storage_, name, bytes);
}

}  // namespace vorn
