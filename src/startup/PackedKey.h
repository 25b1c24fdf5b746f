// The operator's public key as `vorn pack --public-key` puts it into a patcher's block.
#pragma once

#include <optional>

#include "platform/Signature.h"
#include "startup/ConfStream.h"

namespace vorn {

inline constexpr const char* kPublicKeyEntry = "public_key";

// The key packed in `block`; nothing when none is packed. A packed entry that holds no key raises
// EConfStreamError: a damaged key must stop the patcher, never let it run without checking signatures.
std::optional<TPublicKey> ReadPackedPublicKey(TConfStream& block);

}  // namespace vorn
