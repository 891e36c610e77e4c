// The version check: once per run the client asks the portal's version service which version is
// current and hands over to the updater when it is newer than the installed one. The worker reads
// and decodes the answer; the window's thread only compares the release it was handed.
#pragma once

#include "common/json/update.h"
#include "common/platform/app_message.h"
#include "common/program_folder/program_folder.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The version worker's thread: requests the version service, decodes the answer and posts
// WM_VERSION_RESULT to `target` with the release it offers (qlclient::OfferedRelease), or with no
// payload when the answer could not be read or offers none.
void VersionWorker(const platform::MessageTarget& target);

namespace qlclient {

// The version answer is read up to this many bytes.
inline constexpr std::size_t kVersionAnswerBytes = 40960;

// The updater program, started from the current folder.
inline const std::string kUpdaterCommand = std::string("./") + program_folder::kUpdaterProgram;

// Starts VersionWorker on a thread of its own (detached). Without a thread no check runs in this
// run.
void StartVersionWorker(platform::MessageTarget target);

// The release a version answer (packed text) offers: its first entry, read in the client's way
// ("force" is read, "signature" is not). None when the answer does not decode with "state" 1 or
// lists no entry.
std::unique_ptr<CUpdate> OfferedRelease(std::u16string_view packed);

// What the client does with the release offered.
enum class VersionAction {
    None,         // no release, or the same version as the installed one
    Update,       // start the updater, keep running
    ForceUpdate,  // start the updater and close the client
};

// Updates when the offered release's "num" is newer than `localVersion` (CompareVersions: dotted
// numbers compared number by number; an empty or unreadable local version counts as older);
// "force" exactly "1" makes it a forced update. No release, one that is not newer, or one whose
// version is no dotted number changes nothing.
VersionAction VersionActionOf(const CUpdate* offered, const QString& localVersion);

}  // namespace qlclient
