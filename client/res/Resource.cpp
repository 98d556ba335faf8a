/*
 * Maps resource ids to paths in Qt's compiled-in resources. A path is returned only when that file
 * exists, so callers test for an empty result.
 */
#include "client/res/Resource.h"

#include <QFile>

namespace {

QString Existing(const QString& path)
{
    return QFile::exists(path) ? path : QString();
}

} // namespace

QString HtmlResourcePath(int id)
{
    return id > 0 ? Existing(QStringLiteral(":/html/%1.htm").arg(id)) : QString();
}

QString WebImagePath(int id)
{
    return id > 0 ? Existing(QStringLiteral(":/web/%1.png").arg(id)) : QString();
}

QString SkinResourcePath(int id)
{
    if (id <= 0)
        return {};
    // The jpg is tried first, so an id that has both kinds gives its jpg.
    for (const char* ext : {"jpg", "png"}) {
        const QString path = QStringLiteral(":/skin/%1.%2").arg(id).arg(QLatin1String(ext));
        if (QFile::exists(path))
            return path;
    }
    return {};
}
