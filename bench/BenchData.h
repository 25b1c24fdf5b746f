// Inputs the benchmarks share: game-like content and plain zlib compression of it.
#pragma once

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace vorn::bench {

inline std::string Deflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

// Words, digits and punctuation drawn at random: deflates to about a third, as game resources do.
inline std::string TextLike(size_t size, std::mt19937& random) {
  static const char* const kWords[] = {"sprite", "palette", "frame",  "0x00ff",  "alpha",  "layer", "tile",
                                       "height", "monster", "effect", "texture", "normal", "index", "\r\n"};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += kWords[random() % 14];
    out += static_cast<char>('0' + random() % 10);
    out += static_cast<char>(random() % 94 + 33);
  }
  out.resize(size);
  return out;
}

}  // namespace vorn::bench
