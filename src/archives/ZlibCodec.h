// Whole-buffer zlib streams (RFC 1950), as the patch archive stores its directory and entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

// Inflates one complete zlib stream. Raises ArchiveError when the stream is damaged or ends early.
// `expected_size` (the size an archive records) sizes the first output buffer, so a correct record costs
// one allocation; it is capped by what `packed` can possibly inflate to and by a fixed bound, so a lying
// record cannot decide a large allocation, and the output still grows with what the stream really produces.
// Where the build has a fast inflater, a stream that fits its record is inflated by it in one call.
std::string InflateZlib(std::string_view packed, size_t expected_size = 0);
// The same into `out`, whose storage is reused: entries inflated one after another into one buffer.
void InflateZlib(std::string_view packed, size_t expected_size, std::string& out);

// Inflates as InflateZlib does a stream that must not produce more than `limit` bytes (the size an archive
// records): raises ArchiveError as soon as it would, so a small stream recorded as small never takes more
// memory than its record, however far it inflates.
void InflateZlibAtMost(std::string_view packed, size_t limit, std::string& out);
// The same, handing the output to `write` in pieces of at most 1 MiB instead of holding all of it: memory
// stays at one piece whatever the stream's length. Raises before handing on a piece that goes past `limit`,
// after the pieces before it were handed on.
void InflateZlibInPieces(std::string_view packed, size_t limit,
                         const std::function<void(std::string_view piece)>& write);

// Length of what the zlib stream `packed` inflates to, or -1 when it is damaged, incomplete or inflates to
// more than INT32_MAX bytes; bytes after the stream's end are ignored. `recorded_size`, the length an archive
// records for it, lets the stream be inflated in one call into a reused buffer of that size where the build
// has a fast inflater; a wrong or huge record only costs the slower way. Safe to call on many threads.
int64_t InflatedLength(std::string_view packed, int64_t recorded_size);
// The same through zlib's inflate into a small window, in bounded memory whatever the stream's length.
int64_t InflatedLengthStreaming(std::string_view packed);

// Deflates `data` into one zlib stream at zlib's default level. Large inputs are deflated in pieces of
// about 1 MiB on all cores, joined into that one stream.
std::string DeflateZlib(std::string_view data);
// The same in `pieces` pieces of equal size (more when a piece would exceed 1 GiB).
std::string DeflateZlibInPieces(std::string_view data, size_t pieces);

}  // namespace vorn
