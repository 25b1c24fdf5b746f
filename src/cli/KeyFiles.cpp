/*
 * Reads a key file whole and parses its text; a failed parse becomes a ToolInputError naming the
 * file, so callers get either a parsed key or an exception.
 */
#include "cli/KeyFiles.h"

#include <optional>

#include "cli/ArchiveTool.h"

namespace vorn::cli {

TSecretKey ReadSecretKey(const std::string& path) {
  std::optional<TSecretKey> key = TSecretKey::FromText(ReadInputFile(path));
  if (!key) throw ToolInputError(path + " is no secret key of vorn key new, or it is damaged");
  return *key;
}

TPublicKey ReadPublicKey(const std::string& path) {
  std::optional<TPublicKey> key = TPublicKey::FromText(ReadInputFile(path));
  if (!key) throw ToolInputError(path + " is no public key of vorn key new, or it is damaged");
  return *key;
}

}  // namespace vorn::cli
