/*
 * Builds the fixed data of both sites from the portal's host names and derives page addresses,
 * markers and the window caption from it. A profile is made at its first use and then shared by
 * reference. The saved choice passes through the settings file as a number; StartPage turns such a
 * choice into a page, and UrlTypeFromAddress finds the choice for an address by searching for the
 * markers.
 */
#include "client/services/site_profile.h"

#include <QCoreApplication>

#include "common/platform/ini.h"
#include "common/portal/portal.h"
#include "common/product/product.h"
#include "common/program_folder/program_folder.h"

namespace qlclient {

namespace {

constexpr char16_t kSection[] = u"Setting";
constexpr char16_t kKey[] = u"urlType";

// "qalmex.com" -> ".qalmex": a dot and the host without its top-level label.
QString MarkerOf(const QString& bareHost) {
    // lastIndexOf gives -1 for a host without a dot, and left(-1) returns the whole string:
    // "localhost" becomes ".localhost".
    return QLatin1Char('.') + bareHost.left(bareHost.lastIndexOf(QLatin1Char('.')));
}

SiteProfile MakeProfile(UrlType urlType, const QString& bareHost, const QString& homePath,
                        const QString& homeImage) {
    const QString wwwHost = QStringLiteral("www.") + bareHost;
    return SiteProfile{urlType,
                       bareHost,
                       wwwHost,
                       QStringLiteral("http://") + bareHost,
                       MarkerOf(bareHost),
                       QStringLiteral("http://") + wwwHost + homePath,
                       homeImage};
}

}  // namespace

const SiteProfile& PrimarySite() {
    static const SiteProfile profile =
        MakeProfile(UrlType::Primary, QString::fromStdString(portal::PrimaryHost()),
                    QStringLiteral("/listagentinfo.html"), QStringLiteral("IDPNG_TOOLBAR_HOME_QL"));
    return profile;
}

const SiteProfile& SecondarySite() {
    static const SiteProfile profile =
        MakeProfile(UrlType::Secondary, QString::fromStdString(portal::SecondaryHost()),
                    QStringLiteral("/daili/"), QStringLiteral("IDPNG_TOOLBAR_HOME_RV"));
    return profile;
}

QString MainWindowCaption() {
    return QCoreApplication::translate("SiteProfile", "Qalmex - 食品饮料招商代理平台 ") +
           PrimarySite().bareHost.toUpper() +
           QCoreApplication::translate("SiteProfile", " - 版本号：") +
           QLatin1String(product::kVersion);
}

UrlType ReadSavedUrlType() {
    // The cast checks no range: a stored 7 stays 7, so a switch over the result needs a default
    // branch.
    return static_cast<UrlType>(
        platform::GetPrivateProfileInt(kSection, kKey, 0, program_folder::kSettingsFile));
}

platform::Status WriteSavedUrlType(UrlType urlType) {
    return platform::WritePrivateProfileString(
        kSection, kKey, QString::number(static_cast<int>(urlType)).toStdU16String(),
        program_folder::kSettingsFile);
}

}  // namespace qlclient

using qlclient::UrlType;

QString StartPage(UrlType urlType) {
    switch (urlType) {
        case UrlType::Primary:
            return qlclient::PrimarySite().homePage;
        case UrlType::Secondary:
        default:
            return qlclient::SecondarySite().homePage;
    }
}

UrlType UrlTypeFromAddress(const QString& address) {
    UrlType urlType = UrlType::None;
    if (address.contains(qlclient::PrimarySite().marker, Qt::CaseSensitive)) {
        urlType = UrlType::Primary;
    }
    if (address.contains(qlclient::SecondarySite().marker, Qt::CaseSensitive)) {
        urlType = UrlType::Secondary;
    }
    return urlType;
}
