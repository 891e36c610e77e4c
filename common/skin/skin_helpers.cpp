#include "skin/skin_helpers.h"

#include <QFile>
#include <QIcon>

#include <filesystem>
#include <system_error>

QRect CenterRect(const QRect& outer, int cx, int cy) {
    const int left = outer.left() + (outer.width() - cx + 1) / 2;
    const int top = outer.top() + (outer.height() - cy + 1) / 2;
    return QRect(left, top, cx, cy);
}

QString GetModuleFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return QString();
    }
    return QString::fromStdString(exe.parent_path().string());
}

QIcon LoadProgramIcon() {
    QIcon icon;
    for (const char* name : {":/ICON/IDR_MAINFRAME_16", ":/ICON/IDR_MAINFRAME_32",
                             ":/ICON/IDR_MAINFRAME_48", ":/ICON/IDR_MAINFRAME"}) {
        if (QFile::exists(QLatin1String(name))) {
            icon.addFile(QLatin1String(name));
        }
    }
    return icon;
}
