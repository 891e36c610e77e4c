#include "client/browser/typed_address.h"

#include <QRegularExpression>

namespace qlclient {

namespace {

// The browser's codes for addresses it cannot load.
constexpr int kErrInvalidUrl = -300;
constexpr int kErrUnknownUrlScheme = -302;

// Schemes the browser loads from the address box.
bool IsLoadableScheme(const QString& scheme) {
    static const QStringList schemes = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("about"),
        QStringLiteral("data"), QStringLiteral("file"),  QStringLiteral("view-source"),
    };
    return schemes.contains(scheme);
}

// Whether the text starts with a scheme ("http://", "about:") rather than a host, possibly with a
// port ("www.qalmex.com:80/x", "localhost:8080").
bool HasScheme(const QString& text) {
    static const QRegularExpression schemeAndRest(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression port(QStringLiteral("^[0-9]+([/?#].*)?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = schemeAndRest.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const QString rest = match.captured(2);
    if (rest.startsWith(QStringLiteral("//"))) {
        return true;
    }
    // A dot belongs to a host name, digits after the colon are a port.
    return !match.captured(1).contains(QLatin1Char('.')) && !port.match(rest).hasMatch();
}

TypedAddress Unloadable(const char* errorText, int errorCode) {
    return TypedAddress{QUrl(), QString::fromLatin1(errorText), errorCode};
}

}  // namespace

TypedAddress AddressFromTyped(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) {
        return Unloadable("net::ERR_INVALID_URL", kErrInvalidUrl);
    }
    const QUrl url(HasScheme(text) ? text : QStringLiteral("http://") + text, QUrl::TolerantMode);
    if (!url.isValid()) {
        return Unloadable("net::ERR_INVALID_URL", kErrInvalidUrl);
    }
    const QString scheme = url.scheme().toLower();
    if (!IsLoadableScheme(scheme)) {
        return Unloadable("net::ERR_UNKNOWN_URL_SCHEME", kErrUnknownUrlScheme);
    }
    if ((scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
        url.host().isEmpty()) {
        return Unloadable("net::ERR_INVALID_URL", kErrInvalidUrl);
    }
    return TypedAddress{url, QString(), 0};
}

}  // namespace qlclient
