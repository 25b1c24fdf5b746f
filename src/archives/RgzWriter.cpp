/*
 * Builds a bundle by passing each record through one deflate stream straight into the file, so
 * file content is not gathered in memory first. Directories and files may be added in any order,
 * and Finish comes once, after the last of them. The destructor only frees the zlib state: without
 * Finish the bundle has no end record and no gzip trailer.
 */
#include "archives/RgzWriter.h"

#include <zlib.h>

#include "archives/ArchiveBytes.h"
#include "archives/ArchiveError.h"
#include "platform/File.h"

namespace vorn {
namespace {

constexpr int kGzipWindowBits = 15 + 16;

// zlib's own header would name the system zlib was built for; this one names none ("unknown"), so that
// every build writes the same bytes from the same files. zlib only reads it.
gz_header* HeaderWithoutSystem() {
  // Static because deflateSetHeader keeps the pointer and zlib reads the fields only when the
  // first deflate call writes the header.
  static gz_header header = [] {
    gz_header fields{};
    fields.os = 255;
    return fields;
  }();
  return &header;
}

}  // namespace

RgzWriter::RgzWriter(const std::string& path) : stream_(std::make_unique<z_stream_s>()) {
  std::string error;
  file_ = File::Open(path, FileMode::kCreate, &error);
  if (!file_) throw ArchiveError("cannot create " + path + ": " + error);
  if (deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK ||
      deflateSetHeader(stream_.get(), HeaderWithoutSystem()) != Z_OK)
    throw ArchiveError("compression error: out of memory");
}

RgzWriter::~RgzWriter() {
  deflateEnd(stream_.get());
}

void RgzWriter::AddDirectory(std::string_view name) {
  AddRecord('d', name);
}

void RgzWriter::AddFile(std::string_view name, std::string_view content) {
  // Checked before the record begins, so a refused file leaves nothing in the stream.
  if (content.size() > UINT32_MAX)
    throw ArchiveError("file too large for an RGZ record: " + std::string(name));
  AddRecord('f', name);
  std::string size;
  AppendLE32(size, static_cast<uint32_t>(content.size()));
  Deflate(size, Z_NO_FLUSH);
  Deflate(content, Z_NO_FLUSH);
}

void RgzWriter::Finish() {
  Deflate("e", Z_FINISH);
  if (!file_->Flush()) throw ArchiveError("cannot write the RGZ bundle");
}

void RgzWriter::AddRecord(char type, std::string_view name) {
  if (name.size() > 254) throw ArchiveError("name too long for an RGZ record: " + std::string(name));
  std::string record;
  record.push_back(type);
  // The length counts the terminator: "data" is stored as 5, and 254 bytes give 255, the most one
  // byte holds.
  record.push_back(static_cast<char>(name.size() + 1));
  record.append(name);
  record.push_back('\0');
  Deflate(record, Z_NO_FLUSH);
}

void RgzWriter::Deflate(std::string_view data, int flush) {
  unsigned char out[64 * 1024];
  size_t fed = 0;
  int status;
  do {
    if (stream_->avail_in == 0 && fed < data.size()) {
      stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      // avail_in is 32 bits wide, so large data goes in slices of 1 GiB: 2.5 GiB takes three.
      stream_->avail_in = static_cast<uInt>(std::min<size_t>(data.size() - fed, 1u << 30));
      fed += stream_->avail_in;
    }
    // The caller's flush waits for the last slice; Z_FINISH any earlier would announce the end of
    // the input too soon.
    bool last_slice = fed == data.size();
    stream_->next_out = out;
    stream_->avail_out = sizeof(out);
    status = deflate(stream_.get(), last_slice ? flush : Z_NO_FLUSH);
    // Z_BUF_ERROR is no failure here: it only says there was nothing to do, as with empty content
    // or after output that exactly filled the buffer.
    if (status == Z_STREAM_ERROR) throw ArchiveError("compression error");
    if (!file_->Write(out, sizeof(out) - stream_->avail_out))
      throw ArchiveError("cannot write the RGZ bundle");
  } while (stream_->avail_out == 0 || stream_->avail_in > 0 || fed < data.size() ||
           (flush == Z_FINISH && status != Z_STREAM_END));
}

}  // namespace vorn
