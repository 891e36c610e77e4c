// The version check: once per run the client asks the portal's version service which version is
// current and hands over to the updater when it differs from the installed one.
#pragma once

#include "common/platform/app_message.h"
#include "common/program_folder/program_folder.h"

#include <QString>

#include <cstddef>
#include <string>

// The version answer is read up to this many bytes.
inline constexpr std::size_t kVersionAnswerBytes = 40960;

// The updater program, started from the current folder.
inline const std::string kUpdaterCommand = std::string("./") + program_folder::kUpdaterProgram;

// Starts the version worker (detached): it requests the version service and posts
// WM_VERSION_RESULT to `target` with the answer as packed text (an empty text when the service
// could not be reached), or with no payload when reading the answer failed.
void StartVersionWorker(platform::MessageTarget target);

// What the client does with a version answer (packed text).
enum class VersionAction {
    None,         // no usable answer, or the same version as the installed one
    Update,       // start the updater, keep running
    ForceUpdate,  // start the updater and close the client
};

// Decodes `packed` and compares its first entry's "num" with `localVersion` as whole texts
// (difference, not order: an older version or an empty local version also updates); "force"
// exactly "1" makes it a forced update. An answer that does not decode, has no entry, or whose
// first entry has no version text changes nothing.
VersionAction VersionActionOf(const std::u16string& packed, const QString& localVersion);
