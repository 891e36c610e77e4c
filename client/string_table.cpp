// The client's string table.
#include "client/resource.h"
#include "client/services/site_profile.h"

namespace qlclient {

// An id without a case gives a null QString, for which isEmpty() is true. The application title
// keeps its trailing space.
QString LoadStringResource(int id) {
    switch (id) {
        case IDS_CAPTION:
            return MainWindowCaption();
        case IDS_HOME_PRIMARY:
            return PrimarySite().homePage;
        case IDS_HOME_SECONDARY:
            return SecondarySite().homePage;
        case AFX_IDS_APP_TITLE:
            return QStringLiteral("Qalmex ");
        default:
            return QString();
    }
}

}  // namespace qlclient
