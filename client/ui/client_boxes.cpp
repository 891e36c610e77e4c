/*
 * Composes the window's messages from translated templates and shows them through ShowMessageBox,
 * or returns them as text for the notice bar. The templates share one translation context, reached
 * through Tr.
 */
#include "client/ui/client_boxes.h"

#include "client/browser/download_manager.h"
#include "client/browser/download_target.h"
#include "client/resource.h"
#include "common/skin/program_look.h"

#include <QCoreApplication>

namespace qlclient {

namespace {

// Tr receives a variable, which the translation tools cannot extract, so callers mark each literal
// with QT_TRANSLATE_NOOP under this same context.
QString Tr(const char* text) {
    return QCoreApplication::translate("CQLClientDlg", text);
}

}  // namespace

bool AskAboutDownload(QWidget* owner, const DownloadQuestion& question) {
    // A total of zero or less counts as unknown and is worded so instead of being shown as a size.
    const QString size = question.totalBytes > 0
                             ? ByteSizeText(question.totalBytes)
                             : Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "大小未知"));
    // Only Ok gives true; whatever else the box returns counts as a refusal.
    return ShowMessageBox(
               owner,
               Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "网页 %1 要下载文件“%2”（%3）。\n是否下载？"))
                   .arg(question.site, question.fileName, size),
               LoadStringResource(AFX_IDS_APP_TITLE), QMessageBox::Ok | QMessageBox::Cancel,
               QMessageBox::Question,
               Tr(QT_TRANSLATE_NOOP("CQLClientDlg",
                                    "这次下载不是您单击开始的。选择“取消”后，本次运行中 %1 "
                                    "不会再自动下载文件。"))
                   .arg(question.site)) == QMessageBox::Ok;
}

void ShowDownloadFailed(QWidget* owner, const QString& fileName, const QString& reason) {
    ShowMessageBox(owner, Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "文件下载失败：%1")).arg(fileName),
                   LoadStringResource(AFX_IDS_APP_TITLE), QMessageBox::Ok, QMessageBox::Warning,
                   reason);
}

void ShowIdentityFailed(QWidget* owner) {
    ShowMessageBox(owner,
                   Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "程序异常，请致电：400-61-73520(免费)")),
                   LoadStringResource(AFX_IDS_APP_TITLE), QMessageBox::Ok, QMessageBox::Warning);
}

QString BlockedNoticeText(int popups, const QString& site, int downloads) {
    const QString blockedPopups =
        popups > 0
            ? Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "已阻止此网页打开 %1 个弹出窗口")).arg(popups)
            : QString();
    const QString blockedDownloads =
        downloads > 0 ? Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "已阻止 %1 自动下载 %2 个文件"))
                            .arg(site, QString::number(downloads))
                      : QString();
    // At least one part is empty here, so joining them yields the other part alone, or an empty
    // string. With 3 popups and 0 downloads only the popup sentence comes back, without the
    // joining punctuation.
    if (blockedPopups.isEmpty() || blockedDownloads.isEmpty()) {
        return blockedPopups + blockedDownloads;
    }
    // Both in one line, with the punctuation of the language.
    return Tr(QT_TRANSLATE_NOOP("CQLClientDlg", "%1；%2")).arg(blockedPopups, blockedDownloads);
}

}  // namespace qlclient
