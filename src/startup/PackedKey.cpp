/*
 * Extracts the key's text and parses it, keeping an absent entry apart from an unparsable one,
 * whose exception RunProgramBody catches.
 */
#include "startup/PackedKey.h"

#include <string>

namespace vorn {

std::optional<TPublicKey> ReadPackedPublicKey(TConfStream& block) {
  std::string text;
  if (!block.Extract(kPublicKeyEntry, text)) return std::nullopt;
  std::optional<TPublicKey> key = TPublicKey::FromText(text);
  if (!key) throw EConfStreamError("the packed public key is damaged");
  return key;
}

}  // namespace vorn
