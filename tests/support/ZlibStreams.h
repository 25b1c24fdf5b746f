// Whole zlib streams and gzip members made and read in one call, for building test files by hand.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace vorn {

// One zlib stream (windowBits 15) or gzip member (15 + 16) holding `data`.
inline std::string Deflated(const std::string& data, int window_bits = 15) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The content of a zlib stream that inflates to at most 64 KiB.
inline std::string Inflated(const std::string& packed) {
  std::string out(1 << 16, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK)
    throw std::runtime_error("uncompress");
  out.resize(size);
  return out;
}

}  // namespace vorn
