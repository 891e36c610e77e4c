/*
 * Centres one rectangle in another and finds the running program's folder through Linux's /proc.
 */
#include "common/skin/skin_helpers.h"

#include <filesystem>
#include <system_error>

QRect CenterRect(const QRect& outer, int cx, int cy) {
    // Width 101 with cx 50 leaves 51: 26 go left, 25 right.
    const int left = outer.left() + (outer.width() - cx + 1) / 2;
    const int top = outer.top() + (outer.height() - cy + 1) / 2;
    return QRect(left, top, cx, cy);
}

QString GetModuleFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        // An unreadable link gives an empty string.
        return QString();
    }
    return QString::fromStdString(exe.parent_path().string());
}
