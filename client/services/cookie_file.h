// The browser's cookie database on disk, read once when the client starts.
//
// The browser keeps its cookies, session cookies included, in an SQLite database in its storage
// folder ("./Cookies/Cookies"). Cookies kept from an earlier run are not reported as added when
// they are loaded, so the client's cookie mirror reads them from the database before the browser
// opens it.
#pragma once

#include <QNetworkCookie>
#include <QString>

#include <vector>

#include "common/program_folder/program_folder.h"

namespace qlclient {

// The browser's cookie database in the program folder.
inline const QString kBrowserCookieFile = QString::fromLatin1(program_folder::kCookieDatabase);

// The cookies in the database at `path`, oldest first. Nothing when the file is missing, cannot
// be read (another program holds it) or is not a cookie database. The file is opened read-only
// and never created.
std::vector<QNetworkCookie> ReadBrowserCookieFile(const QString& path);

}  // namespace qlclient
