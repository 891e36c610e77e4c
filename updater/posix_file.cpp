/*
 * Converts a path through QString by its explicit length, so the view needs no terminator.
 */
#include "updater/posix_file.h"

#include <QString>

namespace updater_detail {

std::string PathBytes(std::u16string_view path) {
    return QString(reinterpret_cast<const QChar*>(path.data()), static_cast<qsizetype>(path.size()))
        .toStdString();
}

}  // namespace updater_detail
