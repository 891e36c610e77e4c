// The updater's string table.
#include "updater/resource.h"

#include <QCoreApplication>

QString LoadUpdaterString(int id) {
    switch (id) {
        case IDS_INSTANCE_NAME:
            // Not translated, so copies running under different locales still share one instance
            // name.
            return QStringLiteral("[Guid(\"A3F8A89B-1ABB-4E15-9FF0-BA375659B3B2\")]");
        case IDS_UPDATER_TITLE:
            // Shows this source text when no loaded translation has an entry.
            return QCoreApplication::translate("LoadUpdaterString", "中国Qalmex自动升级");
        default:
            return QString();
    }
}
