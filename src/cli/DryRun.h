// vorn patch --dry-run: what a patch run would do in a game directory, worked out from the core file and
// the patch list as the run would fetch them, with nothing in the game directory changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Signature.h"

namespace vorn {
class TOptions;
}

namespace vorn::cli {

struct DryRunSetup {
  std::string game_dir;  // with a trailing separator
  std::string exe;       // the patcher file whose sum is checked; empty: none
  std::optional<TPublicKey> public_key;
  uint32_t last_id = 0;  // the id the status file holds
};

// Prints the plan on stdout; returns the exit code: 0 when the run would go ahead, 1 when it would fail
// before patching (a file it needs cannot be fetched).
int PrintDryRun(TOptions& options, const DryRunSetup& setup);

}  // namespace vorn::cli
