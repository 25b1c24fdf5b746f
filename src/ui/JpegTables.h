// A check of a JPEG's Huffman tables before the decoder sees them: the decoder on these machines (stb_image
// 2.27) writes past its tables when one declares more than 256 codes. Pictures come from resource blocks
// anyone can edit, so such a file is refused instead.
#pragma once

#include <string_view>

namespace vorn {

// False when a marker segment runs past the end of the data or a Huffman table declares more than 256
// codes or more values than its segment holds.
bool JpegTablesSound(std::string_view jpeg);

}  // namespace vorn
