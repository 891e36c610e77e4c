/*
 * Steps a zoom percentage through a fixed table and keeps one percentage per host in the settings
 * file. Reading and writing share the lower-cased host as key, so both find the same entry.
 */
#include "client/browser/site_zoom.h"

#include "common/platform/ini.h"
#include "common/program_folder/program_folder.h"

#include <algorithm>
#include <array>

namespace qlclient::site_zoom {
namespace {

// Must stay in ascending order, as both searches below are binary.
constexpr std::array<int, 17> kSteps = {25,  33,  50,  67,  75,  80,  90,  100, 110,
                                        125, 150, 175, 200, 250, 300, 400, 500};

constexpr char16_t kSection[] = u"Zoom";

}  // namespace

int ZoomIn(int percent) {
    // First step above the value: 100 gives 110, 105 also gives 110, and 500 finds none and stays
    // 500.
    const auto next = std::upper_bound(kSteps.begin(), kSteps.end(), percent);
    return next != kSteps.end() ? *next : kSteps.back();
}

int ZoomOut(int percent) {
    // First step not below the value, then one back: 100 gives 90, 105 gives 100.
    const auto next = std::lower_bound(kSteps.begin(), kSteps.end(), percent);
    return next != kSteps.begin() ? *(next - 1) : kSteps.front();
}

int StoredPercent(const QString& host) {
    if (host.isEmpty()) {
        return kDefaultPercent;
    }
    const int percent = platform::GetPrivateProfileInt(
        kSection, host.toLower().toStdU16String(), kDefaultPercent, program_folder::kSettingsFile);
    // An out-of-range entry is dropped, not clamped: 600 in the file reads as 100, whereas Store
    // turns 600 into 500.
    return percent >= kMinPercent && percent <= kMaxPercent ? percent : kDefaultPercent;
}

platform::Status Store(const QString& host, int percent) {
    if (host.isEmpty()) {
        return platform::Status();
    }
    return platform::WritePrivateProfileString(
        kSection, host.toLower().toStdU16String(),
        QString::number(std::clamp(percent, kMinPercent, kMaxPercent)).toStdU16String(),
        program_folder::kSettingsFile);
}

}  // namespace qlclient::site_zoom
