#include "platform/filedialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace orvistan::platform {

QStringList qtNameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts.at(i).trimmed();
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            pattern = pattern.trimmed();
        patterns.removeAll(QString());
        if (patterns.isEmpty())
            continue;
        const QString joined = patterns.join(QLatin1Char(' '));
        // Qt takes the patterns from the last parentheses, so a description that shows them
        // already needs nothing appended; one that shows them as the pattern list spells them
        // shows them once, as Qt does.
        const QString listed =
            QLatin1Char('(') + patterns.join(QLatin1Char(';')) + QLatin1Char(')');
        if (description.endsWith(QLatin1Char('(') + joined + QLatin1Char(')')))
            result.append(description);
        else if (patterns.size() > 1 && description.endsWith(listed))
            result.append(description.chopped(listed.size()) + QLatin1Char('(') + joined +
                          QLatin1Char(')'));
        else if (description.isEmpty())
            result.append(QLatin1Char('(') + joined + QLatin1Char(')'));
        else
            result.append(description + QLatin1String(" (") + joined + QLatin1Char(')'));
    }
    return result;
}

// A non-null owner is also the Qt parent and deletes its children, so the returned pointer must be
// released before the owner goes.
std::unique_ptr<QFileDialog> makeFileDialog(QWidget* owner, FileDialogMode mode,
                                            const QString& filter, const QString& fileName) {
    auto dialog = std::make_unique<QFileDialog>(owner);
    // Qt's own dialog, because a desktop's native one may match patterns case-sensitively and
    // hide HELLO.EXE under "*.exe", which Windows users expect to see.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    if (mode == FileDialogMode::Open) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    }
    const QStringList filters = qtNameFilters(filter);
    // Without a usable filter Qt's default stays in place.
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    if (!fileName.isEmpty()) {
        // The folder is set first, so that the bare file name is then selected inside it.
        const QFileInfo info(fileName);
        dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    return dialog;
}

std::optional<QString> chosenPath(const QFileDialog& dialog, int result) {
    if (result != QDialog::Accepted)
        return std::nullopt;
    // Both file modes allow a single selection, so the first path is the whole answer.
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(files.first());
}

} // namespace orvistan::platform
