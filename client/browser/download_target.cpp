/*
 * Turns what a page and the system propose into a folder and a file name for a download, and
 * formats sizes for display. ChooseDownloadFolder tries the configured folder, then Downloads
 * under home, and asks UnsafeDownloadFolderReason about each; there an empty string means fit.
 * That check resolves links in both paths before comparing them, then looks for start files.
 * Nothing is created or written here, so an answer holds for the disk as it was at that moment.
 */
#include "client/browser/download_target.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace qlclient {

namespace {

// Whether anything (a file, a folder, a link, even a dangling one) has the path.
bool Occupied(const QString& path) {
    // lstat looks at the link itself; stat would follow it and miss a dangling .profile, although
    // writing to that would create its target.
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// `path` as it is on disk: absolute, links resolved. A path that does not exist yet keeps its
// missing tail on the resolved part that exists ("/home/u/Downloads" when only "/home/u" is).
QString ResolvedPath(const QString& path) {
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    // Climbs to the nearest part that exists, because canonicalFilePath gives an empty string for
    // a missing path. With only /home/u present, /home/u/a/b collects b, then puts a before it, so
    // the tail is added back in order.
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) {
            return QDir::cleanPath(path);
        }
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    for (const QString& part : missing) {
        resolved = QDir(resolved).filePath(part);
    }
    return QDir::cleanPath(resolved);
}

// The added slash keeps /home/user from counting as below /home/u. The root already ends in one
// and needs its own case.
bool IsBelow(const QString& path, const QString& folder) {
    return folder == QStringLiteral("/") ? path != folder
                                         : path.startsWith(folder + QLatin1Char('/'));
}

bool IsUnsafeCharacter(QChar c) {
    const char16_t u = c.unicode();
    // C0 and C1 controls, DEL, and invisible format characters (a right-to-left override
    // makes "txt.exe" read as "exe.txt").
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || c.category() == QChar::Other_Format;
}

}  // namespace

const QStringList& ShellStartFiles() {
    static const QStringList files{
        QStringLiteral(".bashrc"),       QStringLiteral(".bash_profile"),
        QStringLiteral(".bash_login"),   QStringLiteral(".bash_logout"),
        QStringLiteral(".bash_aliases"), QStringLiteral(".profile"),
        QStringLiteral(".zshrc"),        QStringLiteral(".zshenv"),
        QStringLiteral(".zprofile"),     QStringLiteral(".zlogin"),
        QStringLiteral(".cshrc"),        QStringLiteral(".tcshrc"),
        QStringLiteral(".login"),        QStringLiteral(".kshrc"),
        QStringLiteral(".mkshrc"),       QStringLiteral(".inputrc"),
        QStringLiteral(".xsessionrc"),   QStringLiteral(".xprofile"),
        QStringLiteral(".xinitrc"),      QStringLiteral(".xsession"),
    };
    return files;
}

QString SafeFileName(const QString& suggested) {
    // Without a separator both searches give -1, and mid(0) keeps the whole name.
    const qsizetype cut =
        std::max(suggested.lastIndexOf(QLatin1Char('/')), suggested.lastIndexOf(QLatin1Char('\\')));
    QString name = suggested.mid(cut + 1);
    // Must come before the dots are dropped: an invisible character ahead of ".profile" would stop
    // the loop below at once, and removing it later would bring the dot to the front.
    name.removeIf(IsUnsafeCharacter);
    qsizetype start = 0;
    while (start < name.size() && (name[start] == QLatin1Char('.') || name[start].isSpace())) {
        ++start;
    }
    return name.mid(start);
}

QString UnsafeDownloadFolderReason(const QString& folder, const QString& home) {
    const QString path = ResolvedPath(folder);
    // An empty home stays empty, since ResolvedPath would read it as the current directory.
    const QString realHome = home.isEmpty() ? QString() : ResolvedPath(home);
    if (!realHome.isEmpty()) {
        if (path == realHome) {
            return QCoreApplication::translate("DownloadTarget", "%1 是主文件夹").arg(folder);
        }
        if (IsBelow(realHome, path)) {
            return QCoreApplication::translate("DownloadTarget", "%1 包含主文件夹").arg(folder);
        }
        if (IsBelow(path, realHome)) {
            // With home /home/u, /home/u/.config/autostart splits into .config and autostart; one
            // dotted part is enough to refuse the folder.
            const QStringList parts =
                path.mid(realHome.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (const QString& part : parts) {
                if (part.startsWith(QLatin1Char('.'))) {
                    return QCoreApplication::translate("DownloadTarget",
                                                       "%1 位于主文件夹的隐藏文件夹中")
                        .arg(folder);
                }
            }
        }
    }
    for (const QString& file : ShellStartFiles()) {
        if (Occupied(QDir(path).filePath(file))) {
            return QCoreApplication::translate("DownloadTarget", "%1 中有 shell 的启动文件 %2")
                .arg(folder, file);
        }
    }
    return QString();
}

DownloadFolderChoice ChooseDownloadFolder(const QString& configured, const QString& home) {
    const QString why = configured.isEmpty() ? QCoreApplication::translate("DownloadTarget",
                                                                           "系统没有指定下载文件夹")
                                             : UnsafeDownloadFolderReason(configured, home);
    if (why.isEmpty()) {
        return {configured, QString()};
    }
    const QString fallback = QDir(home).filePath(QStringLiteral("Downloads"));
    // Downloads may itself be a link back to home, so it gets the same check. It need not exist
    // yet.
    const QString fallbackWhy = UnsafeDownloadFolderReason(fallback, home);
    if (fallbackWhy.isEmpty()) {
        return {fallback, why};
    }
    return {QString(), why + QStringLiteral("；") + fallbackWhy};
}

QString ByteSizeText(qint64 bytes) {
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = kKiB * 1024;
    constexpr qint64 kGiB = kMiB * 1024;
    if (bytes < kKiB) {
        return QCoreApplication::translate("DownloadTarget", "%1 字节")
            .arg(std::max<qint64>(0, bytes));
    }
    if (bytes < kMiB) {
        // Rounds up: 1025 bytes give (1025 + 1023) / 1024 = 2 KB.
        return QStringLiteral("%1 KB").arg((bytes + kKiB - 1) / kKiB);
    }
    if (bytes < kGiB) {
        return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / kMiB, 0, 'f', 1);
    }
    return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / kGiB, 0, 'f', 1);
}

}  // namespace qlclient
