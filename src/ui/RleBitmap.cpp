#include "ui/RleBitmap.h"

#include <cstdint>
#include <vector>

namespace vorn {
namespace {

constexpr uint32_t kRle8 = 1, kRle4 = 2;
constexpr size_t kFileHeaderSize = 14, kInfoHeaderSize = 40;
constexpr int32_t kMaxSide = 16384;  // as for every other picture

uint32_t Read32(std::string_view data, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(data[offset + i]);
  return value;
}

uint16_t Read16(std::string_view data, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[offset]) | static_cast<uint8_t>(data[offset + 1])
                                                                        << 8);
}

// Walks the runs of the coded pixels, bottom row first, and sets palette indexes into a picture that
// starts with every index 0.
class TRleReader {
 public:
  TRleReader(std::string_view bits, bool four_bits, int32_t width, int32_t height)
      : bits_(bits),
        four_bits_(four_bits),
        width_(width),
        height_(height),
        indexes_(size_t(width) * size_t(height), 0) {}

  std::vector<uint8_t> Read() {
    while (y_ < height_ && pos_ + 2 <= bits_.size()) {
      uint8_t count = Next(), value = Next();
      if (count > 0) {
        Run(count, value);
      } else if (value == 0) {  // end of line
        x_ = 0;
        ++y_;
      } else if (value == 1) {  // end of picture
        break;
      } else if (value == 2) {  // move right and up
        if (pos_ + 2 > bits_.size()) break;
        x_ += Next();
        y_ += Next();
      } else {
        Absolute(value);
      }
    }
    return std::move(indexes_);
  }

 private:
  uint8_t Next() { return static_cast<uint8_t>(bits_[pos_++]); }

  void Put(uint8_t index) {
    if (x_ < width_ && y_ < height_) indexes_[size_t(height_ - 1 - y_) * size_t(width_) + size_t(x_)] = index;
    ++x_;
  }

  // The i-th pixel a byte holds: the byte itself, or one of its halves, the high one first.
  uint8_t IndexIn(uint8_t byte, size_t i) const {
    return four_bits_ ? (i % 2 ? byte & 0x0F : byte >> 4) : byte;
  }

  // `count` pixels of one byte, repeated.
  void Run(uint8_t count, uint8_t value) {
    for (size_t i = 0; i < count; ++i) Put(IndexIn(value, i));
  }

  // `count` pixels given one by one, their bytes padded to an even number.
  void Absolute(uint8_t count) {
    size_t bytes = four_bits_ ? (count + 1u) / 2 : count;
    for (size_t i = 0; i < count; ++i) {
      size_t at = pos_ + (four_bits_ ? i / 2 : i);
      if (at >= bits_.size()) break;
      Put(IndexIn(static_cast<uint8_t>(bits_[at]), i));
    }
    pos_ += bytes + bytes % 2;
  }

  std::string_view bits_;
  bool four_bits_;
  int32_t width_, height_;
  std::vector<uint8_t> indexes_;  // rows top to bottom
  size_t pos_ = 0;
  int32_t x_ = 0, y_ = 0;  // y counts rows from the bottom
};

}  // namespace

bool IsRleBitmap(std::string_view data) {
  if (data.size() < kFileHeaderSize + kInfoHeaderSize || !data.starts_with("BM")) return false;
  if (Read32(data, kFileHeaderSize) < kInfoHeaderSize) return false;  // the old header has no compression
  uint32_t compression = Read32(data, 30);
  return compression == kRle8 || compression == kRle4;
}

std::optional<TGraphic> DecodeRleBitmap(std::string_view data) {
  if (!IsRleBitmap(data)) return std::nullopt;
  bool four_bits = Read32(data, 30) == kRle4;
  auto width = static_cast<int32_t>(Read32(data, 18)), height = static_cast<int32_t>(Read32(data, 22));
  uint16_t bit_count = Read16(data, 28);
  // Coded pixels are always stored bottom-up; a top-down header cannot hold them.
  if (bit_count != (four_bits ? 4 : 8) || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return std::nullopt;
  uint32_t pixels_at = Read32(data, 10);
  if (pixels_at > data.size()) return std::nullopt;

  size_t palette_at = kFileHeaderSize + Read32(data, kFileHeaderSize);
  uint32_t colours = Read32(data, 46);
  if (colours == 0 || colours > (1u << bit_count)) colours = 1u << bit_count;
  std::vector<TRgb> palette(1u << bit_count);  // colours the file leaves out are black
  for (uint32_t i = 0; i < colours && palette_at + 4 * (i + 1) <= pixels_at; ++i) {
    size_t at = palette_at + 4 * i;
    palette[i] = {static_cast<uint8_t>(data[at + 2]), static_cast<uint8_t>(data[at + 1]),
                  static_cast<uint8_t>(data[at])};
  }

  std::vector<uint8_t> indexes = TRleReader(data.substr(pixels_at), four_bits, width, height).Read();
  TGraphic graphic;
  graphic.format = GraphicFormat::kBitmap;
  graphic.colour_type = ColourType::kTruecolour;
  graphic.width = static_cast<uint32_t>(width);
  graphic.height = static_cast<uint32_t>(height);
  graphic.rgba.reserve(indexes.size() * 4);
  for (uint8_t index : indexes) {
    const TRgb& colour = palette[index];
    graphic.rgba.insert(graphic.rgba.end(), {colour.red, colour.green, colour.blue, 255});
  }
  return graphic;
}

}  // namespace vorn
