// CRC-32 of whole files (the zlib/ZIP/PNG sum), and the rule by which a file's sum is compared with the
// sums the server publishes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Storage.h"

namespace vorn {

// The CRC-32 of the whole file. A file that cannot be opened (missing, or open elsewhere for writing) reads
// as empty and gives 0; a read error part-way stops the sum at the bytes read so far.
uint32_t FileCrc32(const std::string& file_name, Storage& storage = Storage::System());

// `crc` as exactly 8 lower-case hexadecimal digits, leading zeros included.
std::string FormatCrc32(uint32_t crc);

// True when `published` spells `crc` in 8 hexadecimal digits, in either letter case.
bool CrcMatches(uint32_t crc, std::string_view published);

}  // namespace vorn
