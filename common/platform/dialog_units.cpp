/*
 * Scales a whole dialog rectangle to pixels, each value by the factor of its axis.
 */
#include "common/platform/dialog_units.h"

namespace platform {

QRect DialogRectToPixels(int x, int y, int width, int height) {
    return QRect(DialogUnitsToPixelsX(x), DialogUnitsToPixelsY(y), DialogUnitsToPixelsX(width),
                 DialogUnitsToPixelsY(height));
}

}  // namespace platform
