// Whole zlib streams and gzip members made and read in one call, for building test files by hand.
#pragma once

#include <zlib.h>

#include <cstdint>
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

// A whole zlib stream (windowBits 15) or gzip member (15 + 16) of `mebibytes` MiB of zeros, made in time
// proportional to its packed size (about 1 KiB per MiB), so a test can hold a stream of gigabytes. After a
// sync flush deflate packs every further MiB of zeros to the same bytes; the checksums are combined.
inline std::string DeflatedZeros(uint64_t mebibytes, int window_bits = 15) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string zeros(1 << 20, '\0');
  auto flushed_mebibyte = [&] {
    std::string out(deflateBound(&stream, static_cast<uLong>(zeros.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_SYNC_FLUSH);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  std::string packed = flushed_mebibyte();
  const std::string steady = mebibytes > 1 ? flushed_mebibyte() : std::string();
  deflateEnd(&stream);
  for (uint64_t i = 1; i < mebibytes; ++i) packed += steady;
  packed += std::string("\x03\x00", 2);  // an empty final block with the fixed codes
  const bool gzip = window_bits > 15;
  const auto* zero_bytes = reinterpret_cast<const Bytef*>(zeros.data());
  uLong one = gzip ? crc32(0, zero_bytes, static_cast<uInt>(zeros.size()))
                   : adler32(1, zero_bytes, static_cast<uInt>(zeros.size()));
  uLong check = one;
  for (uint64_t i = 1; i < mebibytes; ++i)
    check = gzip ? crc32_combine(check, one, 1 << 20) : adler32_combine(check, one, 1 << 20);
  auto put = [&packed](uint32_t value, bool big_endian) {
    for (int i = 0; i < 4; ++i)
      packed.push_back(static_cast<char>(value >> (big_endian ? 24 - 8 * i : 8 * i)));
  };
  if (gzip) {
    put(static_cast<uint32_t>(check), false);
    put(static_cast<uint32_t>(mebibytes << 20), false);
  } else {
    put(static_cast<uint32_t>(check), true);
  }
  return packed;
}

}  // namespace vorn
