#include "ui/main/droprule.h"

namespace orvistan::ui {

std::optional<QString> acceptedDrop(const QStringList& files, QStringView ending) {
    if (files.isEmpty())
        return std::nullopt;
    const QString& first = files.first();
    if (first.right(3).toUpper() != ending)
        return std::nullopt;
    return first;
}

} // namespace orvistan::ui
