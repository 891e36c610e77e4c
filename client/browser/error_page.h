// The page the client shows in place of one that could not be loaded.
#pragma once

#include <QString>

namespace qlclient {

// The page in the program's language: a heading ("无法打开网页"), a sentence made from the kind of
// the error and the host ("服务器 www.x.com 拒绝了连接。"), and under it, smaller, the technical
// detail: the address and the browser's error text with its code. Everything taken from the URL
// and the error is shown as plain text.
QString ErrorPageHtml(const QString& failedUrl, const QString& errorText, int errorCode);

// The sentence of the page alone: what went wrong, from the browser's error code and the host.
QString ErrorPageSentence(const QString& failedUrl, int errorCode);

}  // namespace qlclient
