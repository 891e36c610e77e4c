#include "client/services/site_profile.h"

#include "client/client_messages.h"
#include "client/resource.h"
#include "common/portal/portal.h"
#include "common/product/product.h"

namespace {

// "qalmex.com" -> ".qalmex": a dot and the host without its top-level label.
QString MarkerOf(const QString& bareHost) {
    return QLatin1Char('.') + bareHost.left(bareHost.lastIndexOf(QLatin1Char('.')));
}

SiteProfile MakeProfile(int urlType, const QString& bareHost, const QString& homePath,
                        int homeButtonId, int homeCommand, const QString& homeImage) {
    const QString wwwHost = QStringLiteral("www.") + bareHost;
    return SiteProfile{urlType,
                       bareHost,
                       wwwHost,
                       QStringLiteral("http://") + bareHost,
                       MarkerOf(bareHost),
                       QStringLiteral("http://") + wwwHost + homePath,
                       homeButtonId,
                       homeCommand,
                       homeImage};
}

}  // namespace

const SiteProfile& PrimarySite() {
    static const SiteProfile profile = MakeProfile(
        1, QString::fromStdString(portal::PrimaryHost()), QStringLiteral("/listagentinfo.html"),
        IDC_HOME_PRIMARY, CMD_HOME_PRIMARY, QStringLiteral("IDPNG_TOOLBAR_HOME_QL"));
    return profile;
}

const SiteProfile& SecondarySite() {
    static const SiteProfile profile = MakeProfile(
        2, QString::fromStdString(portal::SecondaryHost()), QStringLiteral("/daili/"),
        IDC_HOME_SECONDARY, CMD_HOME_SECONDARY, QStringLiteral("IDPNG_TOOLBAR_HOME_RV"));
    return profile;
}

QString MainWindowCaption() {
    return QStringLiteral("Qalmex - 食品饮料招商代理平台 ") + PrimarySite().bareHost.toUpper() +
           QStringLiteral(" - 版本号：") + QLatin1String(product::kVersion);
}

QString StartPage(int urlType) {
    switch (urlType) {
        case 1:
            return PrimarySite().homePage;
        case 2:
            return SecondarySite().homePage;
        default:
            return LoadStringResource(IDS_HOME_SECONDARY);
    }
}

int UrlTypeFromAddress(const QString& address) {
    int urlType = 0;
    if (address.contains(PrimarySite().marker, Qt::CaseSensitive)) {
        urlType = PrimarySite().urlType;
    }
    if (address.contains(SecondarySite().marker, Qt::CaseSensitive)) {
        urlType = SecondarySite().urlType;
    }
    return urlType;
}
