// The two portals the client serves, fixed when the program is built, and the start page that
// follows from the site chosen last.
#pragma once

#include <QString>

struct SiteProfile {
    int urlType;        // 1 primary, 2 secondary
    QString bareHost;   // "qalmex.com"
    QString wwwHost;    // "www.qalmex.com"
    QString cookieUrl;  // "http://qalmex.com"
    QString marker;     // ".qalmex": recognises the site in an address
    QString homePage;   // "http://www.qalmex.com/listagentinfo.html"
    int homeButtonId;   // toolbar button that loads the home page
    int homeCommand;    // toolbar command code of that button
    QString homeImage;  // image of that button
};

const SiteProfile& PrimarySite();
const SiteProfile& SecondarySite();

// The caption of the main window.
QString MainWindowCaption();

// The page the browser starts with for the saved site choice: the primary home page for 1, the
// secondary home page for 2 and for every other value.
QString StartPage(int urlType);

// The site an address belongs to by the markers: 0 for none, 1 when the primary marker occurs in
// it, 2 when the secondary marker occurs in it (also when both occur). Case-sensitive.
int UrlTypeFromAddress(const QString& address);
