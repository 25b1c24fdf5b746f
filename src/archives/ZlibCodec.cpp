#include "archives/ZlibCodec.h"

#include <zlib.h>

#include <algorithm>

#include "archives/ArchiveError.h"

namespace vorn {

namespace {
// deflate's best case: 258 bytes from one bit pair, about 1032 to 1.
constexpr size_t kMaxInflateRatio = 1032;
constexpr size_t kMaxSlice = size_t{1} << 30;
// The recorded size is trusted for the first buffer only up to this; larger output grows by doubling.
constexpr size_t kMaxFirstBuffer = size_t{64} << 20;
}  // namespace

std::string InflateZlib(std::string_view packed, size_t expected_size) {
  std::string out;
  InflateZlib(packed, expected_size, out);
  return out;
}

void InflateZlib(std::string_view packed, size_t expected_size, std::string& out) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  out.clear();
  int status = Z_OK;
  size_t fed = 0;
  size_t first = std::min(expected_size, kMaxFirstBuffer);
  if (packed.size() < kMaxFirstBuffer / kMaxInflateRatio)
    first = std::min(first, packed.size() * kMaxInflateRatio);
  while (status == Z_OK) {
    // zlib takes at most 4 GiB per call; feed large inputs in slices.
    if (stream.avail_in == 0 && fed < packed.size()) {
      stream.avail_in = static_cast<uInt>(std::min(packed.size() - fed, kMaxSlice));
      fed += stream.avail_in;
    }
    size_t used = out.size();
    size_t grow = std::min(std::max<size_t>(used == 0 ? first : used, 4096), kMaxSlice);
    out.resize(used + grow);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(grow);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(used + grow - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == packed.size()) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw ArchiveError("decompression error: damaged or incomplete zlib stream");
}

std::string DeflateZlib(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK)
    throw ArchiveError("compression error");
  out.resize(size);
  return out;
}

}  // namespace vorn
