/*
 * Compares the block coding of GRF data with a slow DES that moves one bit at a time. That
 * reference shares its permutation and S-box tables with the header, so comparing the two could
 * not reveal a wrong table entry; a full sixteen-round encryption with a known result checks the
 * tables separately. The buffer tests then use the single-block calls to predict which blocks get
 * DES, a shuffle or nothing, and the name test reverses the coding of whole fields.
 */
#include "archives/GrfCipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Block = std::array<uint8_t, 8>;

// A bit-by-bit DES straight from the tables: output bit i takes input bit table[i] (bit 1 = most
// significant of an `in_bits` wide value).
uint64_t PermuteBits(uint64_t in, int in_bits, const uint8_t* table, int out_bits) {
  // Table entries must lie between 1 and `in_bits`. With 64 input bits an entry of 58 shifts right
  // by 6; an entry of 0 would shift by 64, which C++ leaves undefined.
  uint64_t out = 0;
  for (int i = 0; i < out_bits; ++i) out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
  return out;
}

uint32_t ReferenceRound(uint32_t right, uint64_t subkey) {
  uint64_t mixed = PermuteBits(right, 32, kDesExpansion, 48) ^ subkey;
  uint32_t substituted = 0;
  for (int box = 0; box < 8; ++box) {
    // Box 0 takes the top six of the 48 bits. The outer two bits of a group form the row and the
    // inner four the column: 45 (binary 101101) gives row 3, column 6, so index 54.
    int group = static_cast<int>((mixed >> (42 - 6 * box)) & 0x3F);
    int row = ((group >> 4) & 2) | (group & 1);
    substituted = (substituted << 4) | kDesSBoxes[box][row * 16 + ((group >> 1) & 0xF)];
  }
  return static_cast<uint32_t>(PermuteBits(substituted, 32, kDesPermutation, 32));
}

uint64_t Load(const Block& b) {
  uint64_t v = 0;
  // The first byte becomes the most significant, matching the tables' bit numbering; Store must
  // mirror this.
  for (uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

Block Store(uint64_t v) {
  Block b;
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

Block ReferenceGrfDesBlock(const Block& in) {
  uint64_t x = PermuteBits(Load(in), 64, kDesInitialPermutation, 64);
  // One round with a zero subkey and no exchange of halves. The right half passes through
  // unchanged, so a second run XORs the same value into the left half and restores the block.
  uint32_t left = static_cast<uint32_t>(x >> 32) ^ ReferenceRound(static_cast<uint32_t>(x), 0);
  return Store(PermuteBits((uint64_t{left} << 32) | (x & 0xFFFFFFFFu), 64, kDesFinalPermutation, 64));
}

// Full sixteen-round DES, to check every table against a published test vector.
uint64_t ReferenceDesEncrypt(uint64_t key, uint64_t plain) {
  static const uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                   35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                   46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
  static const uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
  static const int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
  uint64_t cd = PermuteBits(key, 64, kPc1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xFFFFFFF);
  uint64_t x = PermuteBits(plain, 64, kDesInitialPermutation, 64);
  uint32_t left = static_cast<uint32_t>(x >> 32), right = static_cast<uint32_t>(x);
  for (int shift : kShifts) {
    // Rotates within 28 bits; the mask drops what the left shift pushes beyond them.
    c = ((c << shift) | (c >> (28 - shift))) & 0xFFFFFFF;
    d = ((d << shift) | (d >> (28 - shift))) & 0xFFFFFFF;
    uint64_t subkey = PermuteBits((uint64_t{c} << 28) | d, 56, kPc2, 48);
    uint32_t next = left ^ ReferenceRound(right, subkey);
    left = right;
    right = next;
  }
  // The right half goes first because the loop exchanges the halves even after the last round,
  // which DES does not.
  return PermuteBits((uint64_t{right} << 32) | left, 64, kDesFinalPermutation, 64);
}

Block Des(Block b) {
  GrfDesBlock(b.data());
  return b;
}

Block Shuffle(Block b) {
  GrfShuffle(b.data());
  return b;
}

TEST(GrfCipherTest, TablesGiveThePublishedDesResult) {
  EXPECT_EQ(ReferenceDesEncrypt(0x133457799BBCDFF1ull, 0x0123456789ABCDEFull), 0x85E813540F0AB405ull);
}

TEST(GrfCipherTest, DesBlockEqualsTheBitwiseDefinition) {
  // Literal bytes pin the result independently of the reference code.
  EXPECT_EQ(Des(Block{}), (Block{0x04, 0x04, 0x01, 0x55, 0x55, 0x01, 0x54, 0x55}));
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    Block b = Store(random());
    EXPECT_EQ(Des(b), ReferenceGrfDesBlock(b));
    EXPECT_EQ(Des(Des(b)), b);
  }
}

TEST(GrfCipherTest, SubstituteSwapsTheSevenPairs) {
  const std::vector<std::pair<uint8_t, uint8_t>> pairs = {
      {0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF}, {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE}};
  int changed = 0;
  for (int v = 0; v < 256; ++v) {
    uint8_t value = static_cast<uint8_t>(v);
    EXPECT_EQ(GrfSubstitute(GrfSubstitute(value)), value);
    if (GrfSubstitute(value) != value) ++changed;
  }
  // Seven pairs change 14 values; the other 242 must map to themselves.
  EXPECT_EQ(changed, 14);
  for (auto [a, b] : pairs) {
    EXPECT_EQ(GrfSubstitute(a), b);
    EXPECT_EQ(GrfSubstitute(b), a);
  }
  EXPECT_EQ(GrfSubstitute(0x02), 0x02);
}

TEST(GrfCipherTest, ShuffleReordersAndSubstitutesTheLastByte) {
  EXPECT_EQ(Shuffle(Block{10, 11, 12, 13, 14, 15, 16, 0x48}), (Block{13, 14, 16, 10, 11, 12, 15, 0x77}));
}

TEST(GrfCipherTest, NibbleSwapExchangesHalves) {
  uint8_t data[] = {0x12, 0xF0, 0xAB, 0x00};
  NibbleSwap(data, sizeof data);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0x21, 0x0F, 0xBA, 0x00}));
}

TEST(GrfCipherTest, CycleFollowsTheDigitCount) {
  // The lengths sit on both sides of the digit boundaries: 99 still gives 1, 100 gives 4, and 9999
  // to 10000 jumps from 5 to 14. Negative lengths count as the shortest.
  const std::vector<std::pair<int32_t, int>> cases = {
      {-5, 1},       {0, 1},        {9, 1},         {99, 1},         {100, 4},        {999, 4},
      {1000, 5},     {9999, 5},     {10000, 14},    {99999, 14},     {100000, 15},    {999999, 15},
      {1000000, 22}, {9999999, 22}, {10000000, 23}, {123456789, 24}, {2147483647, 25}};
  for (auto [length, cycle] : cases) EXPECT_EQ(Cycle(length), cycle) << length;
}

// Each block differs from the others, so a block that is coded wrongly or lands in the wrong place
// shows up.
std::vector<Block> NumberedBlocks(size_t count) {
  std::vector<Block> blocks(count);
  for (size_t i = 0; i < count; ++i)
    blocks[i] = Store(0x0101010101010101ull * (i + 1) + 0x0011223344556677ull);
  return blocks;
}

std::vector<Block> Decode(std::vector<Block> blocks, uint8_t flags, int32_t compressed_length) {
  // The arrays lie back to back, so the vector serves as one flat buffer. It must not be empty,
  // since `blocks[0]` is taken.
  GrfDecodeData(blocks[0].data(), blocks.size() * 8, flags, compressed_length);
  return blocks;
}

TEST(GrfCipherTest, MixedCodingSelectsBlocksByCycle) {
  const std::vector<Block> plain = NumberedBlocks(40);
  for (uint8_t flags : {GrfMixedCrypt, uint8_t(GrfMixedCrypt | GrfHeaderCrypt)}) {
    std::vector<Block> decoded = Decode(plain, flags, 1000);
    for (size_t i = 0; i < plain.size(); ++i) {
      bool des = i < 20 || i % 5 == 0;
      // Length 1000 gives cycle 5, so DES hits 20, 25, 30 and so on. Blocks 21 to 24 and 26 to 28
      // are the seven passed over before 29 is shuffled. Block 29 then counts as the first of the
      // next seven (29, 31 to 34, 36, 37), which makes 38 the next one.
      bool shuffled = i == 29 || i == 38;
      Block expected = des ? Des(plain[i]) : shuffled ? Shuffle(plain[i]) : plain[i];
      EXPECT_EQ(decoded[i], expected) << "block " << i;
    }
  }
  // Two digits give cycle 1, and every index is a multiple of 1, so no block is left for
  // shuffling.
  std::vector<Block> every = Decode(plain, GrfMixedCrypt, 99);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(every[i], Des(plain[i])) << "block " << i;
}

TEST(GrfCipherTest, HeaderCodingStopsAfterTwentyBlocks) {
  for (size_t count : {1, 20, 21}) {
    const std::vector<Block> plain = NumberedBlocks(count);
    std::vector<Block> decoded = Decode(plain, GrfHeaderCrypt, 5);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(decoded[i], i < 20 ? Des(plain[i]) : plain[i]) << i;
  }
}

TEST(GrfCipherTest, PartialTrailingBytesAreLeftAlone) {
  uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  GrfDecodeData(data, sizeof data, GrfMixedCrypt, 12);
  EXPECT_EQ(std::vector<uint8_t>(data + 8, data + 12), (std::vector<uint8_t>{9, 10, 11, 12}));
}

// The coding a writer of old archives applies to a name field: DES on whole blocks, then nibble swap.
std::vector<uint8_t> EncodeName(const std::string& field) {
  std::vector<uint8_t> out(field.begin(), field.end());
  // DES on a block undoes itself, so the decoder can reverse this by swapping nibbles first and
  // then running the same DES. An 18-byte field has two coded blocks and a tail of two bytes that
  // is only swapped.
  for (size_t i = 0; i + 8 <= out.size(); i += 8) GrfDesBlock(out.data() + i);
  NibbleSwap(out.data(), out.size());
  return out;
}

TEST(GrfCipherTest, DecodesNameFields) {
  // The explicit lengths keep the embedded zero bytes, which a plain literal conversion would cut
  // off.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("data\\sprite\\a.spr\0\0\0\0\0\0\0", 24), "data\\sprite\\a.spr"},
      {std::string("  data\\b.gnd \0junk", 18), "data\\b.gnd"},  // trailing partial block, blanks trimmed
      {std::string("ab\0", 3), "ab"},                            // shorter than a block: only nibble swap
      {std::string("no-terminator-here", 18), "no-terminator-here"},
  };
  for (const auto& [field, name] : cases) {
    std::vector<uint8_t> coded = EncodeName(field);
    EXPECT_EQ(GrfDecodeName(coded.data(), coded.size()), name);
  }
}

}  // namespace
}  // namespace vorn
