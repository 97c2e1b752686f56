/*
 * Looks up one icon among Qt's embedded resources to stand for the whole set.
 */
#include "orvistanassets.h"

#include <QFile>
#include <QString>

namespace orvistan::assets {

bool available() {
    return QFile::exists(QStringLiteral(":/orvistan/app.ico"));
}

} // namespace orvistan::assets
