// Where the main window opens: the place and size it had when the client last ran, or a size
// that fits the portal's pages (about 1,000 pixels wide) on a first start.
//
// The window's normal geometry (its inner rectangle: left, top, width, height) and whether it was
// maximised are kept in "./NXconfig.ini", section "Window" (keys "Left", "Top", "Width",
// "Height", "Maximized"). The section "Setting" is not touched. A damaged or partial section
// counts as none. A place saved on a larger screen or another screen arrangement is shrunk to
// the screen and moved onto it.
#pragma once

#include "common/platform/result.h"

#include <QRect>

#include <optional>

namespace qlclient {

struct WindowPlacement {
    QRect geometry;  // the normal (not maximised) inner rectangle
    bool maximized = false;
};

// The area a window may take (the screen without panels) on the screen that shows most of
// `rect`, the primary screen when none shows any of it. Without any screen, the area of a
// 1,280 x 800 screen: the one place where the window does without a screen.
QRect AvailableAreaFor(const QRect& rect);

// The size of the first window: 1,100 x 760, or 90 % of a smaller screen in either direction;
// centred on the screen's available area.
QRect DefaultWindowGeometry(const QRect& available);

// `geometry` shrunk to fit `available` and moved onto it where it sticks out.
QRect FitOnScreen(const QRect& geometry, const QRect& available);

// The placement saved last; none when the section is missing or damaged.
std::optional<WindowPlacement> ReadWindowPlacement();

// Saves the placement. Fails with the cause when the settings file cannot be written.
platform::Status WriteWindowPlacement(const WindowPlacement& placement);

}  // namespace qlclient
