// Small PNG, BMP and JPEG files for the tests, written from raw pixel rows.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorn::test {

// A byte string from small integers.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

inline void PutBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

inline void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline void PutChunk(std::string& out, const std::string& type, const std::string& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  out += body;
  PutBigEndian32(out,
                 static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A PNG of the given colour type; `rows` hold the packed samples of each row, without the filter byte;
// `palette` and `transparency` are the contents of the PLTE and tRNS chunks, left out when empty.
inline std::string EncodePng(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type,
                             const std::vector<std::string>& rows, const std::string& palette = "",
                             const std::string& transparency = "") {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header += {static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, 0};
  PutChunk(png, "IHDR", header);
  if (!palette.empty()) PutChunk(png, "PLTE", palette);
  if (!transparency.empty()) PutChunk(png, "tRNS", transparency);
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  std::string packed(compressBound(raw.size()), '\0');
  uLongf packed_size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  packed.resize(packed_size);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

// A 24-bit bottom-up bitmap file; `pixels` holds rows top to bottom, 3 bytes (red, green, blue) a pixel.
inline std::string EncodeBmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
  uint32_t stride = (width * 3 + 3) & ~3u;
  std::string bmp = "BM";
  PutLittleEndian(bmp, 54 + stride * height, 4);
  PutLittleEndian(bmp, 0, 4);
  PutLittleEndian(bmp, 54, 4);
  PutLittleEndian(bmp, 40, 4);
  PutLittleEndian(bmp, width, 4);
  PutLittleEndian(bmp, height, 4);
  PutLittleEndian(bmp, 1, 2);
  PutLittleEndian(bmp, 24, 2);
  for (int i = 0; i < 6; ++i) PutLittleEndian(bmp, 0, 4);
  for (uint32_t y = height; y-- > 0;) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &pixels[(size_t{y} * width + x) * 3];
      row += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
    row.resize(stride, '\0');
    bmp += row;
  }
  return bmp;
}

// A bitmap file with a 40-byte header: `height` negative for rows top to bottom; `extra` follows the header
// (the masks of BI_BITFIELDS, then the palette, 4 bytes a colour: blue, green, red, 0); `bits` are the
// stored pixels as they are.
inline std::string BitmapFile(int32_t width, int32_t height, uint16_t bit_count, uint32_t compression,
                              const std::string& extra, const std::string& bits) {
  uint32_t pixels_at = 54 + static_cast<uint32_t>(extra.size());
  std::string bmp = "BM";
  PutLittleEndian(bmp, pixels_at + static_cast<uint32_t>(bits.size()), 4);
  PutLittleEndian(bmp, 0, 4);
  PutLittleEndian(bmp, pixels_at, 4);
  PutLittleEndian(bmp, 40, 4);
  PutLittleEndian(bmp, static_cast<uint32_t>(width), 4);
  PutLittleEndian(bmp, static_cast<uint32_t>(height), 4);
  PutLittleEndian(bmp, 1, 2);
  PutLittleEndian(bmp, bit_count, 2);
  PutLittleEndian(bmp, compression, 4);
  PutLittleEndian(bmp, static_cast<uint32_t>(bits.size()), 4);
  for (int i = 0; i < 4; ++i) PutLittleEndian(bmp, 0, 4);
  return bmp + extra + bits;
}

// A baseline JPEG file; `pixels` as for EncodeBmp.
std::string EncodeJpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels);

}  // namespace vorn::test
