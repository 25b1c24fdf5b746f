// The completion routines that drive a patch run: each runs on the download worker when its file has
// arrived and ends by starting the next download, by ending the run, or by handing over to a new patcher.
#pragma once

#include "process/PatchRun.h"

namespace vorn {

// With the operator's key, the signed manifest: an accepted one leads to the core file, a refused one ends
// the run before anything is used.
void ReleaseArrived(TPatchRun& run, const TParameter& parameter);
// Stages 0 (core file), 1 (patch list) and 4 (one patch).
void StageCallback(TPatchRun& run, const TParameter& parameter);
// Stage 2: a new patcher (target 0) or client (target 1) as a plain file.
void PatcherDownloaded(TPatchRun& run, const TParameter& parameter);
void ClientDownloaded(TPatchRun& run, const TParameter& parameter);
// Stage 2 targets 3 and 4, and stage 3: the new program is the first entry of a VORN archive.
void PatcherArchiveDownloaded(TPatchRun& run, const TParameter& parameter);
void ClientArchiveDownloaded(TPatchRun& run, const TParameter& parameter);
void StarArchiveDownloaded(TPatchRun& run, const TParameter& parameter);
// Starts the update of the first star client from `first` on that is missing or out of date; false when
// every one is current.
bool CheckStars(TPatchRun& run, size_t first = 0);

// True when `file` exists and its CRC-32 is the published sum.
bool SumIsCurrent(const std::string& sum, const std::string& file, Storage& storage = Storage::System());

}  // namespace vorn
