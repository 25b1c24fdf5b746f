/*
 * Decodes entry data and names held in GRF archives, in place or on a copy. The 64-bit
 * permutations and the round function are turned into lookup tables on first use, and GrfDesBlock
 * runs on those tables alone. GrfDecodeData picks by flag and block position which 8-byte blocks
 * go through GrfDesBlock, which through GrfShuffle and which stay as they are. GrfDecodeName
 * undoes a nibble swap before the same DES step, then cuts and trims the text.
 */
#include "archives/GrfCipher.h"

#include <array>
#include <cstring>

namespace vorn {

const uint8_t kDesInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of the initial permutation: entry 1 there is 58, and entry 58 here is 1.
const uint8_t kDesFinalPermutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                          38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                          36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                          34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

const uint8_t kDesExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                   12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                   22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t kDesPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                     2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t kDesSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

namespace {

// Lookup tables derived once from the standard tables: a 64-bit permutation becomes the OR of one lookup
// per input byte, and E, the S-boxes and P together become one lookup per 6-bit group.
struct DesTables {
  // Indexed by byte position, then byte value; each element holds the output bits which that byte
  // alone sets.
  std::array<std::array<uint64_t, 256>, 8> initial{};
  std::array<std::array<uint64_t, 256>, 8> final{};
  std::array<std::array<uint32_t, 64>, 8> round{};

  // Only ORs bits in, so `out` must start zeroed.
  static void BuildPermutation(const uint8_t (&table)[64], std::array<std::array<uint64_t, 256>, 8>& out) {
    for (int out_bit = 0; out_bit < 64; ++out_bit) {
      int in_bit = table[out_bit] - 1;
      for (int value = 0; value < 256; ++value) {
        // Bits count from the top. Table entry 58 gives in_bit 57, which is mask 0x40 of byte 7;
        // as the first entry it sets output bit 63.
        if (value & (0x80 >> (in_bit % 8))) out[in_bit / 8][value] |= uint64_t{1} << (63 - out_bit);
      }
    }
  }

  DesTables() {
    BuildPermutation(kDesInitialPermutation, initial);
    BuildPermutation(kDesFinalPermutation, final);
    for (int box = 0; box < 8; ++box) {
      for (int group = 0; group < 64; ++group) {
        // The outer two bits of the group choose the row and the middle four the column. Group
        // 0x2B (101011) gives row 3, column 5, which is 9 in the first box.
        int row = ((group & 0x20) >> 4) | (group & 1);
        int column = (group >> 1) & 0xF;
        // The first box fills the top four bits of the word, the last box the lowest four.
        uint32_t s_out = uint32_t{kDesSBoxes[box][row * 16 + column]} << (28 - 4 * box);
        uint32_t permuted = 0;
        for (int bit = 0; bit < 32; ++bit) {
          // P only moves bits, so each box can be permuted on its own and the eight results ORed
          // together later.
          if (s_out & (0x80000000u >> (kDesPermutation[bit] - 1))) permuted |= 0x80000000u >> bit;
        }
        round[box][group] = permuted;
      }
    }
  }
};

const DesTables& Tables() {
  // Built on the first call; C++ makes this initialization happen once even when threads race to
  // it.
  static const DesTables tables;
  return tables;
}

uint64_t Permute(const std::array<std::array<uint64_t, 256>, 8>& table, const uint8_t* bytes) {
  uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= table[i][bytes[i]];
  return out;
}

}  // namespace

void GrfDesBlock(uint8_t block[8]) {
  const DesTables& tables = Tables();
  uint64_t permuted = Permute(tables.initial, block);
  // The cast keeps the low 32 bits, the right half; the left half stays in the upper 32 bits of
  // `permuted`.
  uint32_t right = static_cast<uint32_t>(permuted);
  // E reads bit 32, bits 1..32 and bit 1 again in overlapping groups of six.
  uint64_t expanded = (uint64_t{right & 1} << 33) | (uint64_t{right} << 1) | (right >> 31);
  uint32_t f = 0;
  // Each group starts four bits below the previous one but is six wide, so neighbours share two
  // bits.
  for (int box = 0; box < 8; ++box) f |= tables.round[box][(expanded >> (28 - 4 * box)) & 0x3F];
  // Only the left half changes. A second run therefore computes the same `f` from the same right
  // half, and the XOR cancels.
  permuted ^= uint64_t{f} << 32;
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(permuted >> (56 - 8 * i));
  uint64_t result = Permute(tables.final, bytes);
  for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(result >> (56 - 8 * i));
}

void NibbleSwap(uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>((data[i] << 4) | (data[i] >> 4));
}

uint8_t GrfSubstitute(uint8_t value) {
  static constexpr uint8_t kPairs[7][2] = {{0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF},
                                           {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE}};
  // No value occurs in two pairs, so the mapping is its own inverse: 0x48 gives 0x77 and 0x77
  // gives 0x48.
  for (const auto& pair : kPairs) {
    if (value == pair[0]) return pair[1];
    if (value == pair[1]) return pair[0];
  }
  return value;
}

void GrfShuffle(uint8_t block[8]) {
  uint8_t in[8];
  // The copy is needed because bytes are overwritten before they are read: block[3] takes the old
  // byte 0. Unlike the DES step, running this twice does not restore the block, as byte 2 moves to
  // 5 and then to 6.
  std::memcpy(in, block, 8);
  block[0] = in[3];
  block[1] = in[4];
  block[2] = in[6];
  block[3] = in[0];
  block[4] = in[1];
  block[5] = in[2];
  block[6] = in[5];
  block[7] = GrfSubstitute(in[7]);
}

// Depends only on the number of decimal digits; zero and negative lengths count as one digit.
// 12345 has five digits and gives 14. The result is at least 1, so it can serve as a divisor.
uint8_t Cycle(int32_t compressed_length) {
  int digits = 1;
  if (compressed_length > 0) {
    digits = 0;
    for (int32_t n = compressed_length; n > 0; n /= 10) ++digits;
  }
  if (digits < 3) return 1;
  if (digits < 5) return static_cast<uint8_t>(digits + 1);
  if (digits < 7) return static_cast<uint8_t>(digits + 9);
  return static_cast<uint8_t>(digits + 15);
}

void GrfDecodeData(uint8_t* data, size_t stored_length, uint8_t flags, int32_t compressed_length) {
  const size_t blocks = stored_length / 8;
  if (flags & GrfMixedCrypt) {
    // A cycle of 1 or a block index below 20 means DES, so lengths under 100 have every whole
    // block DES-coded.
    const size_t cycle = Cycle(compressed_length);
    int counter = 0;
    for (size_t i = 0; i < blocks; ++i) {
      uint8_t* block = data + 8 * i;
      if (i < 20 || i % cycle == 0) {
        GrfDesBlock(block);
        continue;
      }
      // The counter runs over non-DES blocks only and becomes 1 after a shuffle, so the 8th such
      // block is shuffled, then every 7th. With cycle 14, blocks 20 to 26 are left alone, 27 is
      // shuffled, 28 is DES and 35 is the next shuffle.
      if (counter == 7) {
        GrfShuffle(block);
        counter = 0;
      }
      ++counter;
    }
  } else if (flags & GrfHeaderCrypt) {
    // Reached only without the mixed flag, which wins when both are set. At most the first 160
    // bytes change.
    for (size_t i = 0; i < blocks && i < 20; ++i) GrfDesBlock(data + 8 * i);
  }
}

std::string GrfDecodeName(const uint8_t* field, size_t length) {
  std::string name(reinterpret_cast<const char*>(field), length);
  auto* bytes = reinterpret_cast<uint8_t*>(name.data());
  NibbleSwap(bytes, length);
  // Must follow the nibble swap, since DES mixes bits across the whole block. Bytes after the last
  // whole block are only swapped.
  for (size_t i = 0; i + 8 <= length; i += 8) GrfDesBlock(bytes + i);
  // A field without a zero byte keeps its full length, because c_str() supplies the terminator.
  name.resize(std::strlen(name.c_str()));
  return std::string(GrfTrimName(name));
}

// The result points into the caller's characters and lives no longer than they do. Bytes are
// compared unsigned, so those from 0x80 up are not taken for blanks where char is signed. A name
// of blanks only comes back empty.
std::string_view GrfTrimName(std::string_view name) {
  size_t begin = 0;
  size_t end = name.size();
  while (begin < end && static_cast<uint8_t>(name[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<uint8_t>(name[end - 1]) <= 0x20) --end;
  return name.substr(begin, end - begin);
}

}  // namespace vorn
