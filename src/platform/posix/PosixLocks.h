#pragma once

#include <string>

namespace vorn {

// True when another open of the file (through File::Open, or a record lock of another process) holds it.
bool IsOpenElsewhere(const std::string& native_path);

}  // namespace vorn
