/*
 * Builds the HTML page for an address that failed to load, from that address, the browser's error
 * text and its numeric code. ErrorPageHtml puts together the heading, the explanation and the
 * details; ErrorPageSentence picks the explanation by the code and, through AboutServer, by
 * whether the address names a host. The texts stay plain until the last step, where each is
 * escaped once and put into the template.
 */
#include "client/browser/error_page.h"

#include <QCoreApplication>
#include <QUrl>

namespace qlclient {

namespace {

// The context must be the same as in the QT_TRANSLATE_NOOP marks below. Those marks let the
// translation tools find the literals, which reach translate only as a variable here.
QString Tr(const char* text) {
    return QCoreApplication::translate("ErrorPage", text);
}

// The browser's error codes (Chromium's net errors) the page tells apart.
enum NetError : int {
    kFileNotFound = -6,
    kTimedOut = -7,
    kConnectionClosed = -100,
    kConnectionReset = -101,
    kConnectionRefused = -102,
    kConnectionAborted = -103,
    kConnectionFailed = -104,
    kNameNotResolved = -105,
    kInternetDisconnected = -106,
    kAddressUnreachable = -109,
    kTunnelConnectionFailed = -111,
    kConnectionTimedOut = -118,
    kProxyConnectionFailed = -130,
    kNameResolutionFailed = -137,
    // First is the numerically lowest code, so that a range test reads from First up to Last.
    kCertificateErrorsFirst = -299,  // -200 ... -299: the server's certificate
    kCertificateErrorsLast = -200,
    kInvalidUrl = -300,
    kDisallowedUrlScheme = -301,
    kUnknownUrlScheme = -302,
    kEmptyResponse = -324,
};

// A sentence about the server `host`; the one without a host where the address names none.
QString AboutServer(const char* withHost, const char* withoutHost, const QString& host) {
    return host.isEmpty() ? Tr(withoutHost) : Tr(withHost).arg(host);
}

}  // namespace

QString ErrorPageSentence(const QString& failedUrl, int errorCode) {
    // Empty for an address without a host, such as a file: one, or for one that cannot be parsed;
    // AboutServer then takes the wording without a name.
    const QString host = QUrl(failedUrl).host();
    switch (errorCode) {
        case kNameNotResolved:
        case kNameResolutionFailed:
            return AboutServer(QT_TRANSLATE_NOOP("ErrorPage", "找不到服务器 %1。"),
                               QT_TRANSLATE_NOOP("ErrorPage", "找不到服务器。"), host);
        case kConnectionRefused:
            return AboutServer(QT_TRANSLATE_NOOP("ErrorPage", "服务器 %1 拒绝了连接。"),
                               QT_TRANSLATE_NOOP("ErrorPage", "服务器拒绝了连接。"), host);
        case kTimedOut:
        case kConnectionTimedOut:
            return AboutServer(QT_TRANSLATE_NOOP("ErrorPage", "服务器 %1 响应超时。"),
                               QT_TRANSLATE_NOOP("ErrorPage", "服务器响应超时。"), host);
        case kConnectionClosed:
        case kConnectionReset:
        case kConnectionAborted:
        case kEmptyResponse:
            return AboutServer(QT_TRANSLATE_NOOP("ErrorPage", "与服务器 %1 的连接中断了。"),
                               QT_TRANSLATE_NOOP("ErrorPage", "与服务器的连接中断了。"), host);
        case kInternetDisconnected:
            return Tr(QT_TRANSLATE_NOOP("ErrorPage", "本机没有连接到网络。"));
        case kProxyConnectionFailed:
        case kTunnelConnectionFailed:
            return Tr(QT_TRANSLATE_NOOP("ErrorPage", "无法连接到代理服务器。"));
        case kInvalidUrl:
            return Tr(QT_TRANSLATE_NOOP("ErrorPage", "网址无效。"));
        case kDisallowedUrlScheme:
        case kUnknownUrlScheme:
            return Tr(QT_TRANSLATE_NOOP("ErrorPage", "不支持此类网址。"));
        case kFileNotFound:
            return Tr(QT_TRANSLATE_NOOP("ErrorPage", "找不到文件。"));
        case kAddressUnreachable:
        case kConnectionFailed:
        default:
            // A range cannot be a case label in standard C++, so certificate codes are caught
            // here: -201 lies between -299 and -200. The two codes named above fail this test and
            // get the general sentence, like any unlisted code.
            if (errorCode >= kCertificateErrorsFirst && errorCode <= kCertificateErrorsLast) {
                return AboutServer(QT_TRANSLATE_NOOP("ErrorPage", "服务器 %1 的安全证书无效。"),
                                   QT_TRANSLATE_NOOP("ErrorPage", "服务器的安全证书无效。"), host);
            }
            return AboutServer(QT_TRANSLATE_NOOP("ErrorPage", "无法连接到服务器 %1。"),
                               QT_TRANSLATE_NOOP("ErrorPage", "无法打开此网址。"), host);
    }
}

QString ErrorPageHtml(const QString& failedUrl, const QString& errorText, int errorCode) {
    const QString heading = Tr(QT_TRANSLATE_NOOP("ErrorPage", "无法打开网页"));
    const QString address = Tr(QT_TRANSLATE_NOOP("ErrorPage", "网址：%1")).arg(failedUrl);
    const QString error = Tr(QT_TRANSLATE_NOOP("ErrorPage", "错误：%1 (%2)"))
                              .arg(errorText, QString::number(errorCode));
    // All four texts go into one arg call, which does not scan inserted text again. With chained
    // calls, an escape such as %20 in the address could be taken for a place marker. Escaping
    // comes after the texts are complete, so markup in the address or the error text is shown as
    // text, and no & is escaped twice.
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
               "body{background:white;color:#222;font-family:sans-serif;margin:48px 40px}"
               "h2{font-weight:normal;margin:0 0 16px}p{margin:0 0 12px}"
               ".detail{color:#666;font-size:smaller;word-break:break-all}"
               "</style></head><body><h2>%1</h2><p>%2</p>"
               "<p class=\"detail\"><span id=\"address\">%3</span><br>"
               "<span id=\"error\">%4</span></p></body></html>")
        .arg(heading.toHtmlEscaped(), ErrorPageSentence(failedUrl, errorCode).toHtmlEscaped(),
             address.toHtmlEscaped(), error.toHtmlEscaped());
}

}  // namespace qlclient
