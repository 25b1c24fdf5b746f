// Whole-buffer zlib streams (RFC 1950), as the patch archive stores its directory and entries.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Inflates one complete zlib stream. Raises ArchiveError when the stream is damaged or ends early. The
// output grows with what the stream really produces, so no size from a file decides an allocation.
std::string InflateZlib(std::string_view packed);

// Deflates `data` into a zlib stream at zlib's default level.
std::string DeflateZlib(std::string_view data);

}  // namespace vorn
