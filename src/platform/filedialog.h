#pragma once

#include "platform/platform.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace orvistan::platform {

// "Description|pattern|Description|pattern" (patterns separated by ';') as Qt name filters,
// "Description (pattern pattern)". A description that already ends in its patterns is kept as it
// stands. A trailing description without a pattern is dropped.
[[nodiscard]] QStringList qtNameFilters(const QString& filter);

// A dialog set up for one show: mode, filters matched without regard to case, and fileName as the
// initial selection (its folder opened, its name selected).
[[nodiscard]] std::unique_ptr<QFileDialog>
makeFileDialog(QWidget* owner, FileDialogMode mode, const QString& filter, const QString& fileName);

// The path the user chose, given the dialog's result; nullopt when it was cancelled.
[[nodiscard]] std::optional<QString> chosenPath(const QFileDialog& dialog, int result);

} // namespace orvistan::platform
