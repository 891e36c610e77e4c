/*
 * Stores the window's rectangle and maximised flag as five integers in the settings file, and
 * computes rectangles that suit the screens present. Reading checks only that the numbers are
 * usable, not that they lie on a screen. A rectangle read back therefore goes through
 * AvailableAreaFor to choose a screen, then FitOnScreen; DefaultWindowGeometry needs only an area.
 */
#include "client/ui/window_placement.h"

#include "common/platform/ini.h"
#include "common/program_folder/program_folder.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <algorithm>
#include <climits>

namespace qlclient {

namespace {

constexpr QSize kDefaultSize(1100, 760);
// What stands in for a screen when there is none.
constexpr QRect kNoScreenArea(0, 0, 1280, 800);
constexpr char16_t kSection[] = u"Window";
constexpr char16_t kLeft[] = u"Left";
constexpr char16_t kTop[] = u"Top";
constexpr char16_t kWidth[] = u"Width";
constexpr char16_t kHeight[] = u"Height";
constexpr char16_t kMaximized[] = u"Maximized";

// No saved value: a number that no key holds.
constexpr int kMissing = INT_MIN;

int Read(const char16_t* key) {
    return platform::GetPrivateProfileInt(kSection, key, kMissing, program_folder::kSettingsFile);
}

}  // namespace

QRect AvailableAreaFor(const QRect& rect) {
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(rect);
        const qint64 area = qint64(common.width()) * common.height();
        // A screen that shows none of the rectangle gives area 0 and never wins, so the primary
        // screen stays; on a tie the earlier screen is kept.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best != nullptr ? best->availableGeometry() : kNoScreenArea;
}

QRect DefaultWindowGeometry(const QRect& available) {
    // Each direction is limited separately: an area of 1280 x 800 gives 1100 x 720.
    const QSize size(std::min(kDefaultSize.width(), available.width() * 9 / 10),
                     std::min(kDefaultSize.height(), available.height() * 9 / 10));
    QRect geometry(QPoint(0, 0), size);
    geometry.moveCenter(available.center());
    return geometry;
}

QRect FitOnScreen(const QRect& geometry, const QRect& available) {
    QRect fitted(geometry.topLeft(), geometry.size().boundedTo(available.size()));
    // The size was bounded first, so the upper limit cannot fall below the lower one, which
    // std::clamp requires. With an area from 0 to 1920, a window 1100 wide at 1500 moves to 820.
    fitted.moveLeft(std::clamp(fitted.left(), available.left(),
                               available.left() + available.width() - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), available.top(),
                              available.top() + available.height() - fitted.height()));
    return fitted;
}

std::optional<WindowPlacement> ReadWindowPlacement() {
    const int left = Read(kLeft);
    const int top = Read(kTop);
    const int width = Read(kWidth);
    const int height = Read(kHeight);
    // Negative left and top are valid, as on a screen left of the primary one, so only kMissing
    // rejects them. A missing width or height is INT_MIN and fails the <= 0 test.
    if (left == kMissing || top == kMissing || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // A missing Maximized key does not reject the placement; it counts as not maximised.
    return WindowPlacement{QRect(left, top, width, height), Read(kMaximized) == 1};
}

platform::Status WriteWindowPlacement(const WindowPlacement& placement) {
    const QRect& g = placement.geometry;
    const std::pair<const char16_t*, int> values[] = {
        {kLeft, g.left()},
        {kTop, g.top()},
        {kWidth, g.width()},
        {kHeight, g.height()},
        {kMaximized, placement.maximized ? 1 : 0},
    };
    for (const auto& [key, value] : values) {
        const platform::Status written = platform::WritePrivateProfileString(
            kSection, key, QString::number(value).toStdU16String(), program_folder::kSettingsFile);
        // The first failure ends the loop, so later keys are not attempted.
        if (!written) {
            return written;
        }
    }
    return platform::Status();
}

}  // namespace qlclient
