// The zoom levels of the browser and the level remembered for each site.
//
// Zoom moves in the steps every browser uses (25 % ... 500 %). The level the user chose for a
// site is kept in "./NXconfig.ini", section "Zoom", one key per host ("www.qalmex.com=125"), and
// comes back whenever a page of that host is shown, in this run and the next ones. The section
// "Setting" is not touched. A missing, damaged or out-of-range value means 100 %.
#pragma once

#include "common/platform/result.h"

#include <QString>

namespace qlclient::site_zoom {

inline constexpr int kDefaultPercent = 100;
inline constexpr int kMinPercent = 25;
inline constexpr int kMaxPercent = 500;

// The next step above / below `percent` (the same at either end of the range).
int ZoomIn(int percent);
int ZoomOut(int percent);

// The level remembered for `host`; kDefaultPercent when none (or no host).
int StoredPercent(const QString& host);
// Remembers `percent` for `host`. Fails with the cause when the settings file cannot be written;
// a host that is empty is not remembered (and does not fail).
platform::Status Store(const QString& host, int percent);

}  // namespace qlclient::site_zoom
