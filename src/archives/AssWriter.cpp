/*
 * Writes a patch archive front to back, then goes back to fill in what was unknown at the start.
 * The constructor writes a header with zeros for the entry count and, in version 48, for the
 * directory's size and place. Added data is appended at once through Put; version 48 gathers its
 * records in memory, while the others write each record right before its data. Finish must come
 * last, as it overwrites those zeros.
 */
#include "archives/AssWriter.h"

#include <limits>

#include "archives/ArchiveBytes.h"
#include "archives/ArchiveError.h"
#include "archives/ZlibCodec.h"
#include "platform/File.h"

namespace vorn {

AssWriter::AssWriter(const std::string& path, uint16_t version, uint8_t data_type,
                     std::string_view target_name)
    : version_(version) {
  if (version != 16 && version != 32 && version != 33 && version != 48)
    throw ArchiveError("VORN version must be 16, 32, 33 or 48");
  if (data_type != kAssIntoGrf && data_type != kAssClientFiles)
    throw ArchiveError("VORN data type must be 1 or 2");
  if (target_name.size() > 255) throw ArchiveError("target archive name longer than 255 bytes");
  if (version == 16 && !target_name.empty()) throw ArchiveError("VORN version 16 has no target archive name");
  std::string error;
  file_ = File::Open(path, FileMode::kCreate, &error);
  if (!file_) throw ArchiveError("cannot create " + path + ": " + error);

  std::string header(kAssSignature);
  header.push_back(static_cast<char>(data_type));
  // Both noted offsets are also file positions, because the header is the first thing written.
  // After the 24-byte signature and the type byte the count sits at 25; an 8-byte target name in
  // version 48 puts the directory fields at 25 + 4 + 2 + 1 + 8 = 40.
  count_offset_ = header.size();
  AppendLE32(header, 0);
  AppendLE16(header, version);
  if (version != 16) {
    header.push_back(static_cast<char>(target_name.size()));
    header.append(target_name);
  }
  if (version == 48) {
    directory_field_offset_ = header.size();
    AppendLE32(header, 0);
    AppendLE32(header, 0);
  }
  Put(header);
}

// Defined here because unique_ptr needs the complete File to destroy it. It does not call Finish,
// so an abandoned archive keeps a count of 0.
AssWriter::~AssWriter() = default;

void AssWriter::AddFile(std::string_view name, std::string_view content) {
  if (content.size() > std::numeric_limits<int32_t>::max())
    throw ArchiveError("entry too large: " + std::string(name));
  AddPacked(name, DeflateZlib(content), static_cast<uint32_t>(content.size()));
}

void AssWriter::AddPacked(std::string_view name, std::string_view packed, uint32_t real_size) {
  CheckName(name);
  if (packed.size() > std::numeric_limits<int32_t>::max())
    throw ArchiveError("entry too large: " + std::string(name));
  if (version_ == 48) {
    directory_.push_back(static_cast<char>(name.size()));
    directory_.append(name);
    directory_.push_back('\0');
    // Taken before Put, so it is where the packed bytes begin. Put's size limit keeps it within 32
    // bits.
    AppendLE32(directory_, static_cast<uint32_t>(file_->Position()));
    AppendLE32(directory_, static_cast<uint32_t>(packed.size()));
    AppendLE32(directory_, real_size);
    Put(packed);
  } else {
    std::string record;
    if (version_ == 33) record.push_back('\0');
    AppendLE32(record, static_cast<uint32_t>(packed.size()));
    AppendLE32(record, real_size);
    record.push_back(static_cast<char>(name.size()));
    record.append(name);
    Put(record);
    Put(packed);
  }
  ++count_;
}

void AssWriter::AddDelete(std::string_view name) {
  CheckName(name);
  if (version_ != 33 && version_ != 48)
    throw ArchiveError("VORN version " + std::to_string(version_) + " cannot hold delete entries");
  // A delete record carries no sizes or position in either version, so a reader must test the flag
  // before expecting them.
  std::string record;
  if (version_ == 48) {
    record.push_back(static_cast<char>(name.size()));
    record.append(name);
    record.push_back('\1');
    directory_.append(record);
  } else {
    record.push_back('\1');
    record.push_back(static_cast<char>(name.size()));
    record.append(name);
    Put(record);
  }
  ++count_;
}

void AssWriter::Finish() {
  std::string count;
  AppendLE32(count, static_cast<uint32_t>(count_));
  bool written = file_->WriteAt(count_offset_, count.data(), count.size());
  if (version_ == 48) {
    if (directory_.size() > kAssMaxDirectory)
      throw ArchiveError("too many entries for a VORN directory: " + std::to_string(count_));
    std::string packed = DeflateZlib(directory_);
    std::string fields;
    AppendLE32(fields, static_cast<uint32_t>(packed.size()));
    // Read before Put appends the directory, so it gives the directory's start; this relies on
    // WriteAt above leaving Position() alone.
    AppendLE32(fields, static_cast<uint32_t>(file_->Position()));
    Put(packed);
    written = written && file_->WriteAt(directory_field_offset_, fields.data(), fields.size());
  }
  if (!written || !file_->Flush()) throw ArchiveError("cannot write the VORN archive");
}

void AssWriter::Put(std::string_view bytes) {
  if (file_->Position() + bytes.size() > std::numeric_limits<uint32_t>::max())
    throw ArchiveError("VORN archive larger than 4 GiB");
  if (!file_->Write(bytes.data(), bytes.size())) throw ArchiveError("cannot write the VORN archive");
}

// The length is stored in one byte: 256 would wrap to 0 and misplace everything after it.
void AssWriter::CheckName(std::string_view name) const {
  if (name.size() > 255) throw ArchiveError("entry name longer than 255 bytes: " + std::string(name));
}

}  // namespace vorn
