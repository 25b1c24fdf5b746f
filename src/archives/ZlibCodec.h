// Whole-buffer zlib streams (RFC 1950), as the patch archive stores its directory and entries.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Inflates one complete zlib stream. Raises ArchiveError when the stream is damaged or ends early.
// `expected_size` (the size an archive records) sizes the first output buffer, so a correct record costs
// one allocation; it is capped by what `packed` can possibly inflate to and by a fixed bound, so a lying
// record cannot decide a large allocation, and the output still grows with what the stream really produces.
std::string InflateZlib(std::string_view packed, size_t expected_size = 0);
// The same into `out`, whose storage is reused: entries inflated one after another into one buffer.
void InflateZlib(std::string_view packed, size_t expected_size, std::string& out);

// Deflates `data` into one zlib stream at zlib's default level. Large inputs are deflated in pieces of
// about 1 MiB on all cores, joined into that one stream.
std::string DeflateZlib(std::string_view data);
// The same in `pieces` pieces of equal size (more when a piece would exceed 1 GiB).
std::string DeflateZlibInPieces(std::string_view data, size_t pieces);

}  // namespace vorn
