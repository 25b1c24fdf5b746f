// The data and name coding of GRF archives: a single DES round with an all-zero subkey, a byte shuffle
// for some blocks, and nibble swapping of names. Only the decoding direction exists; archives this
// system writes are never coded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Entry flags of a GRF directory record.
constexpr uint8_t GrfFileEntry = 0x01;
constexpr uint8_t GrfMixedCrypt = 0x02;
constexpr uint8_t GrfHeaderCrypt = 0x04;

// The standard DES tables (bit 1 is the most significant bit of the first byte).
extern const uint8_t kDesInitialPermutation[64];
extern const uint8_t kDesFinalPermutation[64];
extern const uint8_t kDesExpansion[48];
extern const uint8_t kDesPermutation[32];
extern const uint8_t kDesSBoxes[8][64];  // row-major: [box][row * 16 + column]

// One DES round with a zero subkey and no swap of the halves; applying it twice restores the block.
void GrfDesBlock(uint8_t block[8]);
void NibbleSwap(uint8_t* data, size_t length);
uint8_t GrfSubstitute(uint8_t value);
void GrfShuffle(uint8_t block[8]);
// Period of the DES-coded blocks of a mixed-coded entry, from its compressed length.
uint8_t Cycle(int32_t compressed_length);
// Decodes an entry's stored bytes in place as its flags say; only whole 8-byte blocks are touched.
void GrfDecodeData(uint8_t* data, size_t stored_length, uint8_t flags, int32_t compressed_length);
// `name` without leading and trailing bytes of value 0x20 or below.
std::string_view GrfTrimName(std::string_view name);
// The name held in a coded name field, up to its first zero byte, without surrounding blanks.
std::string GrfDecodeName(const uint8_t* field, size_t length);

}  // namespace vorn
