// Reading the operator's key files for the commands that take one (sign, verify, pack, patch).
#pragma once

#include <string>

#include "platform/Signature.h"

namespace vorn::cli {

// The key in the file; ToolInputError (exit 2) naming the file when it is missing or holds no such key.
TSecretKey ReadSecretKey(const std::string& path);
TPublicKey ReadPublicKey(const std::string& path);

}  // namespace vorn::cli
