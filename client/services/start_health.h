// How a start of the client ends an update's trial (common/program_folder/kept_version.h): once
// the window showed its first page (loaded, or the error page), this version started well; the
// previous version that the update kept is then deleted. After a roll-back the restored client
// tells the member that the new version could not start.
#pragma once

#include <QString>

class QWidget;

namespace qlclient {

// Records that this version started well and deletes the kept previous version (when the updater
// holds the folder, the next start deletes it). Nothing when no version is on trial.
void RecordStartedWell();

// The words for the member after version `badVersion` was rolled back.
QString RollbackNoticeText(const QString& badVersion);

// Tells the member of a roll-back not told yet (a message box over `window`, not waited for).
void ShowRollbackNotice(QWidget* window);

}  // namespace qlclient
