// Staging a delta update: the new version's complete program tree is built in download/staging/
// from the folder's old files and the delta's patches, checked file by file against the delta's
// manifest, and then swapped in like an unpacked package (program_folder::CommitStaging).
#pragma once

#include <filesystem>
#include <string>

#include "common/platform/result.h"
#include "updater/package_install.h"

// Builds the new tree of the delta file at `deltaPath` (whose signature was checked) in the staging
// folder of `programFolder`; `from` and `to` are the versions the delta must turn into each other
// (the installed one and the offered one). In this order, each failing with its cause:
// - the file is read (delta::ReadDeltaFile) and its manifest must name `from` and `to`;
// - every file of the manifest's old tree must be in the folder as a plain file (no link on the
//   way) with its size and SHA-256: a file changed by hand fails here, before anything is written;
// - the new tree must fit into the folder's free space with 10 % to spare;
// - every file of the new tree is written into the staging folder (an earlier one is removed
//   first) from its old file, its patch or its whole frame, with its mode masked with 0755, and
//   its size and SHA-256 as it was written must be the manifest's;
// - options.dataFileText is staged as config.nxdata, and the file system is flushed.
// Nothing is written outside the staging folder. Files the new tree no longer has stay in the
// folder, as with a full package. On failure the staging folder may hold a part of the tree; the
// caller removes it.
platform::Status StageDelta(const std::filesystem::path& deltaPath,
                            const std::filesystem::path& programFolder, const std::string& from,
                            const std::string& to, const StageOptions& options = {});
