// What an address typed into the address box loads.
//
// Blanks around the text are dropped. Text without a scheme is an http address
// ("www.qalmex.com/agent/4.html"); "host:port/path" names a host with a port, not a scheme
// ("www.qalmex.com:80/agent/5.html", "localhost:8080"). Blanks inside the path are encoded. Text
// that still names nothing the browser can load (no host, a scheme the browser does not handle)
// gets the error that the browser's error page shows for it, so that it is never a silent blank
// page.
#pragma once

#include <QString>
#include <QUrl>

namespace qlclient {

struct TypedAddress {
    QUrl url;           // what to load; invalid when the text cannot be loaded
    QString errorText;  // why not, in the browser's words ("net::ERR_INVALID_URL")
    int errorCode = 0;  // the browser's error code (negative); 0 when `url` is valid

    bool IsLoadable() const { return url.isValid(); }
};

TypedAddress AddressFromTyped(const QString& typed);

}  // namespace qlclient
