// Small text and file routines shared by the patch run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Storage.h"

namespace vorn {

// Splits `text` at `separator` into `list` (cleared first unless `keep`). The search for the next separator
// resumes one character after the start of the next piece, so a separator that directly follows another is
// part of the following piece: "a  b" split at ' ' gives "a" and " b". A trailing separator gives a final
// empty piece; an empty text adds nothing.
void SplitString(char separator, std::string_view text, std::vector<std::string>& list, bool keep);

// 1-based position of the first `sub` in `text` at or after the 1-based `offset`; 0 when there is none,
// when either text is empty or when `offset` is 0.
size_t PosFrom(std::string_view sub, std::string_view text, size_t offset);

// Converts like the usual string-to-integer routine: optional leading spaces and sign, then decimal digits,
// or hexadecimal digits after "$", "x" or "0x" (either case); nothing may follow. Decimal values must fit a
// signed 32-bit integer; hexadecimal ones take all 32 bits ("$FFFFFFFF" is -1).
bool TryStrToInt32(std::string_view text, int32_t& value);
bool IsInteger(std::string_view text);

// Percent-encodes every byte except '-', '.', '_', digits and ASCII letters; the text ends at its first NUL.
std::string UrlEncode(std::string_view text);
// The text after the last '/', or the whole text when it has none.
std::string UrlFileName(std::string_view text);

// A byte count in whole units: "0 KB" for 512, "1024 KB" for 1,048,576, "1 MB" for 1,049,600.
std::string FormatSize(uint32_t bytes);
// A byte count for a reader, with one decimal in the largest unit (of 1024) it reaches, to the nearest
// tenth: "512 B", "2.9 MB" for 3,001,111.
std::string FormatDecimalSize(uint64_t bytes);
// How much of a file has arrived, "0.9 MB / 2.9 MB", both in the unit of the file's size: the part is
// rounded down and the size up, so a file never reads as whole before its last byte is there.
std::string FormatProgressSizes(uint64_t done, uint64_t total);

// Creates the folder part of a file path (up to the last '\', '/' or ':') with every missing parent;
// true when it exists afterwards (also when the path has no folder part).
bool ForceFileDir(const std::string& file_path, Storage& storage = Storage::System());

// True when the file cannot be opened for reading and writing while others may only read it: open
// elsewhere for writing, read-only, or missing.
bool IsFileLocked(const std::string& file_name, Storage& storage = Storage::System());

// The trace hook of the patch run; it records nothing.
inline void DebugLog(std::string_view) {}

}  // namespace vorn
