/*
 * Looks up both marks in the settings file again on every call, so nothing is cached here. A
 * missing key and an empty value both come out as an empty string, which stands for "none".
 */
#include "common/program_folder/bad_version.h"

#include "common/platform/ini.h"
#include "common/program_folder/kept_version.h"
#include "common/program_folder/program_folder.h"

namespace program_folder {
namespace {

// Widens byte by byte without decoding, so it is right for ASCII only.
std::u16string Wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

std::u16string ReadKey(std::string_view key, const std::filesystem::path& folder) {
    return platform::GetPrivateProfileString(Wide(kUpdateSection), Wide(key), u"",
                                             folder / kSettingsFile);
}

}  // namespace

std::u16string BadVersion(const std::filesystem::path& folder) {
    return ReadKey(kBadVersionKey, folder);
}

bool IsBadVersion(std::u16string_view offered, const std::filesystem::path& folder) {
    // Without a mark BadVersion returns an empty string, which an empty offer would equal; hence
    // the first test.
    return !offered.empty() && offered == BadVersion(folder);
}

std::u16string TakeRollbackNotice(const std::filesystem::path& folder) {
    std::u16string version = ReadKey(kRollbackNoticeKey, folder);
    if (!version.empty()) {
        // The key is emptied, not deleted; the next read then finds no notice.
        platform::WritePrivateProfileString(Wide(kUpdateSection), Wide(kRollbackNoticeKey), u"",
                                            folder / kSettingsFile);
    }
    return version;
}

}  // namespace program_folder
