// What the client's window says to the member outside the page: its message boxes and the text of
// the notice bar. Each in the program's language, owned by the window given.
#pragma once

#include <QString>

class QWidget;

namespace qlclient {

struct DownloadQuestion;

// "网页 <site> 要下载文件“<name>”（<size>）。是否下载？" (确定 / 取消), for a download nobody
// clicked for; under it what "取消" does. True when the member lets it go ahead.
bool AskAboutDownload(QWidget* owner, const DownloadQuestion& question);

// "文件下载失败：<name>", with the reason under it.
void ShowDownloadFailed(QWidget* owner, const QString& fileName, const QString& reason);

// "程序异常，请致电：400-61-73520(免费)": the computer cannot be identified (the client then ends).
void ShowIdentityFailed(QWidget* owner);

// The notice bar's text of what was kept from the page: "已阻止此网页打开 3 个弹出窗口", "已阻止
// www.x.com 自动下载 2 个文件", or both in one line; empty when nothing was.
QString BlockedNoticeText(int popups, const QString& site, int downloads);

}  // namespace qlclient
