// The two portals the client serves, fixed when the program is built, the site chosen last
// (urlType) and the start page that follows from it.
#pragma once

#include "common/platform/result.h"

#include <QString>

namespace qlclient {

// Which site the user chose last, as "./NXconfig.ini" keeps it ([Setting] urlType=0/1/2). A
// number the file holds beyond these is kept as read: it starts like None and is replaced by the
// next toolbar button that saves.
enum class UrlType : int {
    None = 0,       // no site chosen, or the address submitted last matched no marker
    Primary = 1,    // the primary site
    Secondary = 2,  // the secondary site
};

struct SiteProfile {
    UrlType urlType;    // Primary or Secondary
    QString bareHost;   // "qalmex.com"
    QString wwwHost;    // "www.qalmex.com"
    QString cookieUrl;  // "http://qalmex.com"
    QString marker;     // ".qalmex": recognises the site in an address
    QString homePage;   // "http://www.qalmex.com/listagentinfo.html"
    QString homeImage;  // image of the toolbar's home button of the site
};

const SiteProfile& PrimarySite();
const SiteProfile& SecondarySite();

// The caption of the main window.
QString MainWindowCaption();

// urlType as "./NXconfig.ini" holds it in section "Setting", key "urlType": read as a number (None
// when the file or the key is missing), written as a decimal number (every other line of the file
// stays). Writing fails with the cause when the file cannot be written.
UrlType ReadSavedUrlType();
platform::Status WriteSavedUrlType(UrlType urlType);

}  // namespace qlclient

// The page the browser starts with for the saved site choice: the primary home page for Primary,
// the secondary home page for Secondary and for every other value.
QString StartPage(qlclient::UrlType urlType);

// The site an address belongs to by the markers: None for none, Primary when the primary marker
// occurs in it, Secondary when the secondary marker occurs in it (also when both occur).
// Case-sensitive.
qlclient::UrlType UrlTypeFromAddress(const QString& address);
