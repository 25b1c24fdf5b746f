// Applying one downloaded patch to the game installation: RGZ bundles are unpacked into the game
// directory, GRF and GPF archives are merged into the game archive, anything else is a VORN archive that
// is merged into an archive or written as files.
#pragma once

#include <string>

namespace vorn {

class TPatchRun;

// True when the patch was applied. Failures with a message end the run before returning. The downloaded
// file is deleted except when the game archive cannot be opened or an error is raised.
bool ApplyPatchFile(TPatchRun& run, const std::string& path);

// The checkpoint before merging into an archive. Consecutive patches into the archive that is open share
// one commit, which comes when the patch goes into another archive or applying the patches since the last
// commit has taken kCommitInterval: the open archive is saved (offering to defragment it), the last id
// recorded in the status file, and run.TargetGrfPath opened as the game archive when it is another. False
// when the run ended because that archive could not be opened.
bool ReopenTarget(TPatchRun& run);

// Asks whether to defragment when the game archive's fragmentation reached the core file's limit, and
// does it on yes. `caption` is the question box's title.
void OfferDefragment(TPatchRun& run, const std::string& caption);

}  // namespace vorn
