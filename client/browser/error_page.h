// The page the client shows in place of one that could not be loaded.
#pragma once

#include <QString>

namespace qlclient {

// "<html><body bgcolor="white"><h2>Failed to load URL <url> with error <text> (<code>).</h2>
// </body></html>", the URL and the error text shown as plain text.
QString ErrorPageHtml(const QString& failedUrl, const QString& errorText, int errorCode);

}  // namespace qlclient
