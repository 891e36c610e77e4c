// Small geometry and path helpers of the skin toolkit.
#pragma once

#include <QRect>
#include <QString>

// The cx x cy rectangle centred in `outer` (an odd leftover goes to the left/top side).
QRect CenterRect(const QRect& outer, int cx, int cy);

// Folder of the running program file, without a trailing slash.
QString GetModuleFolder();
