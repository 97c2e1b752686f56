#include "ui/main/frmmain.h"

#include "repaint/repaint.h"
#include "repaint/wording.h"
#include "transplant/messages.h"
#include "ui/main/droplineedit.h"

#include <QFile>
#include <QStringList>

namespace orvistan {
namespace {

constexpr QLatin1String applicationTitle("Orvistan!");
constexpr int vbCritical = 16;
constexpr int vbSystemModalInformation = 4096 + 64;

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString nativeName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

const repaint::Shown& shown() {
    static const repaint::Shown names{
        [](const std::filesystem::path& path) { return nativeName(path).toStdString(); },
        [](std::string_view text) { return std::string(text); }};
    return names;
}

// A line of the shared wording as a sentence of the window's.
QString sentence(const std::string& line) {
    QString out = text(line);
    if (!out.isEmpty())
        out[0] = out[0].toUpper();
    return out;
}

// The images that did not fit, one line each, with what they would need.
QStringList unfittingLines(const repaint::Outcome& outcome) {
    QStringList lines;
    for (const auto& row : outcome.rows)
        if (!row.fits() && !row.sameAs)
            lines << sentence(repaint::unfitLine(row, shown()));
    return lines;
}

// The one message a failed repaint shows.
QString failureText(const repaint::Outcome& outcome) {
    if (outcome.status == repaint::Status::NothingFits)
        return sentence(repaint::unfittingSummary(
                   static_cast<std::size_t>(unfittingLines(outcome).size()), outcome.status)) +
               QStringLiteral(":\n") + unfittingLines(outcome).join(QLatin1Char('\n'));
    return sentence(repaint::failureMessage(outcome, shown()));
}

QString successText(const repaint::Outcome& outcome, const QString& result) {
    const std::size_t replaced = outcome.replacedCount();
    QStringList groups;
    for (const auto& group : outcome.groups)
        groups << QLatin1Char('"') + text(group) + QLatin1Char('"');
    QString message = QStringLiteral("%1 %2 of the icon group %3 repainted in %4.")
                          .arg(replaced)
                          .arg(replaced == 1 ? QStringLiteral("image") : QStringLiteral("images"))
                          .arg(groups.join(QStringLiteral(", ")), result);
    const QStringList unfitting = unfittingLines(outcome);
    if (!unfitting.isEmpty())
        message += QStringLiteral("\n\nKept as they were, because the new picture does not fit "
                                  "in their place:\n") +
                   unfitting.join(QLatin1Char('\n'));
    for (const auto& note : repaint::integrityNotes(outcome.integrity, false))
        message += QStringLiteral("\n\n") + sentence(note);
    return message;
}

} // namespace

void frmMain::repaintAllSizes() {
    const WindowValues values = windowValues();
    // The original, the result and at least one picture, as the write's path test asks.
    if (values.txtFilePath.empty() || values.txtEndFile.empty() ||
        (values.txtIcon32Path.empty() && values.txtIcon16Path.empty())) {
        m_platform.messageBox(this, text(std::string(messageText(TransplantMessage::Paths))),
                              vbCritical, applicationTitle);
        return;
    }
    repaint::Request request;
    request.original = values.txtFilePath;
    request.result = values.txtEndFile;
    if (!values.txtIcon32Path.empty())
        request.pictures = {values.txtIcon32Path};
    if (!values.txtIcon16Path.empty())
        request.smallPictures = {values.txtIcon16Path};
    // What does not fit is named in the end; the rest is worth having.
    request.skipUnfitting = true;

    repaint::Outcome outcome;
    try {
        outcome = repaint::repaint(request);
    } catch (const std::exception& error) {
        m_platform.messageBox(this, QString::fromLocal8Bit(error.what()), vbCritical,
                              applicationTitle);
        return;
    }
    if (outcome.written())
        m_platform.messageBox(this, successText(outcome, m_txtEndFile->text()),
                              vbSystemModalInformation, applicationTitle);
    else
        m_platform.messageBox(this, failureText(outcome), vbCritical, applicationTitle);
}

} // namespace orvistan
