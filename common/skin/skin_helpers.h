#pragma once

#include <QRect>
#include <QString>

// The cx x cy rectangle centred in `outer` (an odd leftover goes to the left/top side).
QRect CenterRect(const QRect& outer, int cx, int cy);

// Folder of the running program file, without a trailing slash.
QString GetModuleFolder();

class QIcon;

// The program's icon from its resources (":/ICON/IDR_MAINFRAME" and its 16, 32 and 48-pixel
// versions); an empty icon when the program carries none.
QIcon LoadProgramIcon();
