#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvistan::ui {

// Which dropped path a field takes: the first file only, and only when its last three characters
// are the field's ending in any case ("EXE" takes "tool.Exe" and "toolexe"); nullopt otherwise.
[[nodiscard]] std::optional<QString> acceptedDrop(const QStringList& files, QStringView ending);

} // namespace orvistan::ui
