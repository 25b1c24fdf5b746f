/*
 * Walks a JPEG from marker to marker, using each segment's length to find the next, and looks
 * inside the Huffman segments. Scan data carries no length, so after a scan header the walk
 * searches for the next real marker. Data that ends without an end marker is accepted if nothing
 * before it was wrong.
 */
#include "ui/JpegTables.h"

#include <cstddef>
#include <cstdint>

namespace vorn {
namespace {

constexpr uint8_t kStartOfImage = 0xD8, kEndOfImage = 0xD9, kStartOfScan = 0xDA, kHuffmanTables = 0xC4;

uint8_t At(std::string_view data, size_t i) {
  return static_cast<uint8_t>(data[i]);
}

// No length field follows these markers, so the walk must not read one after them.
bool StandsAlone(uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

bool HuffmanSegmentSound(std::string_view segment) {
  size_t at = 0;
  while (at < segment.size()) {
    // One segment may hold several tables, each an identifying byte, 16 counts and then the
    // values. Counts adding up to 12 move `at` on by 17 + 12 = 29.
    if (segment.size() - at < 17) return false;
    size_t codes = 0;
    for (size_t i = 1; i <= 16; ++i) codes += At(segment, at + i);
    if (codes > 256 || codes > segment.size() - at - 17) return false;
    at += 17 + codes;
  }
  return true;
}

// Past the entropy-coded data of a scan: to the next marker that is not a stuffed zero or a restart.
size_t SkipScanData(std::string_view data, size_t at) {
  while (at + 1 < data.size()) {
    uint8_t next = At(data, at + 1);
    if (At(data, at) == 0xFF && next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) return at;
    ++at;
  }
  return data.size();
}

}  // namespace

bool JpegTablesSound(std::string_view jpeg) {
  if (jpeg.size() < 2 || At(jpeg, 0) != 0xFF || At(jpeg, 1) != kStartOfImage) return false;
  size_t at = 2;
  while (at + 1 < jpeg.size()) {
    uint8_t marker = At(jpeg, at + 1);
    if (At(jpeg, at) != 0xFF || marker == 0xFF) {  // the decoder skips stray and fill bytes to a marker
      ++at;
      continue;
    }
    at += 2;
    if (marker == kEndOfImage) return true;
    if (StandsAlone(marker)) continue;
    if (jpeg.size() - at < 2) return false;
    // The length counts its own two bytes, hence the minimum of 2: bytes 00 1F give 31, which
    // leaves a segment of 29.
    size_t length = size_t{At(jpeg, at)} << 8 | At(jpeg, at + 1);
    if (length < 2 || length > jpeg.size() - at) return false;
    std::string_view segment = jpeg.substr(at + 2, length - 2);
    if (marker == kHuffmanTables && !HuffmanSegmentSound(segment)) return false;
    at += length;
    if (marker == kStartOfScan) at = SkipScanData(jpeg, at);
  }
  return true;
}

}  // namespace vorn
