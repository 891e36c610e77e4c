// Where a page's download may land: the folder and the file name.
//
// A page chooses the name of what it hands over (Content-Disposition, <a download>), and the
// user's download folder may be the home folder itself (xdg-user-dirs names $HOME when Downloads
// was removed). Together they would let a page drop ".bash_aliases" or ".profile" beside the
// shell's start files, which Debian's ".bashrc" then sources. So:
// - a name never starts with a dot and holds no control characters (SafeFileName);
// - the folder is never the home folder, a folder above it, a folder inside a hidden folder of
//   home (~/.config/autostart, ~/.bashrc.d, ...) or a folder that holds a shell's or the desktop
//   session's start files; such a folder gives way to "Downloads" in the home folder
//   (ChooseDownloadFolder);
// - an existing file or link is never written over (DownloadManager::UniqueFileName).
#pragma once

#include <QString>
#include <QStringList>

namespace qlclient {

// The start files of the shells and of an X session; a folder that holds one is a home folder.
const QStringList& ShellStartFiles();

// `suggested` as a name a download may take: its last path part, control characters (C0, DEL,
// C1) removed, then dots and blanks at its start dropped; empty when nothing is left.
QString SafeFileName(const QString& suggested);

// Why downloads may not go into `folder` (in the user's words), or empty when they may. `home` is
// the user's home folder. Both are compared as they are on disk (links resolved).
QString UnsafeDownloadFolderReason(const QString& folder, const QString& home);

struct DownloadFolderChoice {
    QString path;    // where downloads go; empty when no folder is fit for them
    QString reason;  // why the user's download folder was not taken, or why none was fit
};

// The user's download folder `configured` when it is fit for downloads (see above), else
// `home`/Downloads when that one is; otherwise none, with the reason.
DownloadFolderChoice ChooseDownloadFolder(const QString& configured, const QString& home);

// A size in the units people read: "512 字节", "12 KB", "3.4 MB", "20.0 GB".
QString ByteSizeText(qint64 bytes);

}  // namespace qlclient
