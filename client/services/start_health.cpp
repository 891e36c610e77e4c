/*
 * Closes the trial of an updated version and reports a roll-back. RecordStartedWell reads the
 * state of the kept version, writes the healthy mark and then deletes the kept version under the
 * install lock. ShowRollbackNotice fetches the version that was rolled back, words it with
 * RollbackNoticeText and opens a box that does not block.
 */
#include "client/services/start_health.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "client/client_log.h"
#include "common/platform/folder_fd.h"
#include "common/program_folder/bad_version.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/kept_version.h"
#include "common/program_folder/program_folder.h"

namespace qlclient {

void RecordStartedWell() {
    // The later steps work from this one descriptor, so they concern the same folder even if the
    // current folder changes meanwhile.
    const platform::Result<platform::UniqueFd> folder = platform::OpenFolderNoFollow(".");
    if (!folder) {
        return;
    }
    const platform::Result<std::optional<program_folder::KeptVersion>> kept =
        program_folder::ReadKeptVersion(folder->Get());
    // The tests run from the outside in: reading failed, nothing is kept, already marked healthy,
    // or marked for roll-back. The healthy test makes a repeated call do nothing.
    if (!kept || !*kept || (*kept)->healthy || (*kept)->rollBack) {
        return;
    }
    const std::string& version = (*kept)->journal.version;
    // The mark is written before anything is deleted: if it fails, the function returns and the
    // previous version stays.
    if (const platform::Status recorded = program_folder::RecordHealthy(folder->Get(), version);
        !recorded) {
        qCWarning(lcClientApp).noquote() << "cannot record that this version started well:"
                                         << QString::fromStdString(recorded.Error().Text());
        return;
    }
    qCInfo(lcClientApp).noquote() << "version" << QString::fromStdString(version)
                                  << "started well: the previous version is deleted";
    const std::string download = program_folder::kDownloadFolder;
    platform::Result<platform::UniqueFd> downloadFd =
        platform::OpenFolderBelow(folder->Get(), download, false, download);
    if (!downloadFd) {
        return;
    }
    // The lock is a local of the function, so it is held until the deletion is done. Without it
    // the deletion is skipped, but the healthy mark stands.
    platform::Result<program_folder::InstallLock> lock =
        program_folder::InstallLock::Take(downloadFd->Get(), download);
    if (lock) {
        if (const platform::Status dropped = program_folder::DropKeptVersion(folder->Get());
            !dropped) {
            qCWarning(lcClientApp).noquote() << "cannot delete the previous version:"
                                             << QString::fromStdString(dropped.Error().Text());
        }
    }
}

QString RollbackNoticeText(const QString& badVersion) {
    return QCoreApplication::translate("RollbackNotice",
                                       "新版本 %1 无法在本机启动，已自动恢复为之前的版本。")
        .arg(badVersion);
}

void ShowRollbackNotice(QWidget* window) {
    const QString version = QString::fromStdU16String(program_folder::TakeRollbackNotice());
    if (version.isEmpty()) {
        return;
    }
    const QString text = RollbackNoticeText(version);
    qCWarning(lcClientApp).noquote() << "told the member:" << text;
    // Made on the heap because open() returns at once; the box deletes itself when closed, or goes
    // with its parent window. The window must not be null.
    auto* box =
        new QMessageBox(QMessageBox::Warning, window->windowTitle(), text, QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("RollbackNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace qlclient
