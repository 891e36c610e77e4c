#pragma once

#include <QRect>

namespace platform {

// Dialog templates give positions in dialog units; these are the base units of a 9-point dialog
// font at 96 DPI.
constexpr int DialogUnitsToPixelsX(int x) {
    return x * 7 / 4;
}

constexpr int DialogUnitsToPixelsY(int y) {
    return y * 15 / 8;
}

// A template rectangle (x, y, width, height in dialog units) in pixels.
QRect DialogRectToPixels(int x, int y, int width, int height);

}  // namespace platform
