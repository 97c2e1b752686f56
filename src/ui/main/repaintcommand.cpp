#include "ui/main/frmmain.h"

#include "repaint/repaint.h"
#include "transplant/messages.h"
#include "ui/main/droplineedit.h"

#include <QFile>
#include <QStringList>

namespace orvistan {
namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString nativeName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QString imageText(const repaint::PlanRow& row) {
    QString kind = row.png ? QStringLiteral("PNG") : QStringLiteral("%1 bits").arg(row.depth);
    return QStringLiteral("image %1 of group \"%2\" (%3x%4, %5)")
        .arg(row.index + 1)
        .arg(text(row.group))
        .arg(row.width)
        .arg(row.height)
        .arg(kind);
}

// The images that did not fit, one line each, with what they would need.
QStringList unfittingLines(const repaint::Outcome& outcome) {
    QStringList lines;
    for (const auto& row : outcome.rows) {
        if (row.fits() || row.sameAs)
            continue;
        if (row.encoded.needed > row.length)
            lines << QStringLiteral("%1: needs %2 bytes, %3 are available")
                         .arg(imageText(row))
                         .arg(row.encoded.needed)
                         .arg(row.length);
        else
            lines << QStringLiteral("%1: %2").arg(imageText(row), text(row.encoded.why));
    }
    return lines;
}

// The one message a failed repaint shows.
QString failureText(const repaint::Outcome& outcome) {
    using repaint::Status;
    const QString path = nativeName(outcome.failurePath);
    const QString reason = text(outcome.failureReason);
    switch (outcome.status) {
    case Status::Written:
    case Status::Planned:
    case Status::Unfitting:
        return {};
    case Status::NothingFits:
        return QStringLiteral("No image of the icon group fits in its place, so nothing was "
                              "written:\n") +
               unfittingLines(outcome).join(QLatin1Char('\n'));
    case Status::NoPictures:
        return text(std::string(messageText(TransplantMessage::Paths)));
    case Status::PictureUnreadable:
        return QStringLiteral("Cannot read picture %1:\n%2.").arg(path, reason);
    case Status::FileFailure:
        return QStringLiteral("Cannot %1 file %2:\n%3.")
            .arg(outcome.failureWhileWriting ? QStringLiteral("write") : QStringLiteral("read"),
                 path, reason);
    case Status::NotAProgram:
        return QStringLiteral("The icons of %1 cannot be read:\n%2.").arg(path, reason);
    case Status::NoIconGroup:
        return QStringLiteral("%1 has no icon.").arg(path);
    case Status::GroupNotFound:
        return QStringLiteral("%1 has no icon group \"%2\".").arg(path, reason);
    case Status::NoImages:
        return QStringLiteral("The icon of %1 holds no images.").arg(path);
    case Status::TooManyImages:
        return QStringLiteral("The icon directories of %1 are damaged: they list %2 images.")
            .arg(path, reason);
    case Status::OutOfMemory:
        return QStringLiteral("Cannot repaint %1:\nNot enough memory.").arg(path);
    }
    return {};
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
    if (outcome.integrity.nsisCrcRecomputed)
        message += QStringLiteral("\n\nNSIS installer: its integrity CRC was recomputed, so it "
                                  "still passes its own check.");
    if (outcome.integrity.signed_)
        message += QStringLiteral("\n\nThe program carries an Authenticode signature, which the "
                                  "change makes invalid: sign it again.");
    return message;
}

} // namespace

void frmMain::repaintAllSizes() {
    const WindowValues values = windowValues();
    // The original, the result and at least one picture, as the write's path test asks.
    if (values.txtFilePath.empty() || values.txtEndFile.empty() ||
        (values.txtIcon32Path.empty() && values.txtIcon16Path.empty())) {
        showFailure(text(std::string(messageText(TransplantMessage::Paths))));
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

    const QString result = m_txtEndFile->text();
    startJob([this, request, result]() -> std::function<void()> {
        const repaint::Outcome outcome = repaint::repaint(request);
        return [this, outcome, result] {
            if (outcome.written())
                m_platform.messageBox(this, successText(outcome, result), vbSystemModalInformation,
                                      applicationTitle);
            else
                showFailure(failureText(outcome));
        };
    });
}

} // namespace orvistan
