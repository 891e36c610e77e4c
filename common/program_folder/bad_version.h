// The version that was rolled back in this program folder (kept_version.h): the starter marks it
// in "NXconfig.ini", section "Update", key "BadVersion"; the version checks of the client and the
// updater offer it no more (a newer version is offered as usual). "RollbackNotice" asks the next
// client to tell the member.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace program_folder {

// The version marked as bad in `folder`'s settings file; empty when none.
std::u16string BadVersion(const std::filesystem::path& folder = ".");

// Whether `offered` is the version marked as bad (never an empty version).
bool IsBadVersion(std::u16string_view offered, const std::filesystem::path& folder = ".");

// The version of a roll-back the member was not told of yet (its notice is cleared); empty when
// none.
std::u16string TakeRollbackNotice(const std::filesystem::path& folder = ".");

}  // namespace program_folder
