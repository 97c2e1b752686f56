#include "ui/main/frmmain.h"

#include "repaint/growrepaint.h"
#include "repaint/repaint.h"
#include "repaint/wording.h"
#include "transplant/messages.h"
#include "ui/main/droplineedit.h"

#include <QFile>
#include <QStringList>

namespace orvistan::ui {
namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Goes through the path's bytes and Qt's file name decoding, so a name looks the same here as
// elsewhere in Qt.
QString nativeName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// Tells the shared wording how to show things in this window: paths by their decoded name, other
// text unchanged. It is built on first use and then kept, so the reference stays valid.
const repaint::Shown& shown() {
    static const repaint::Shown names{
        [](const std::filesystem::path& path) { return nativeName(path).toStdString(); },
        [](std::string_view text) { return std::string(text); }};
    return names;
}

// A line of the shared wording as a sentence of the window's.
QString sentence(const std::string& line) {
    QString out = text(line);
    // An empty line has no first character to change.
    if (!out.isEmpty())
        out[0] = out[0].toUpper();
    return out;
}

// The images that did not fit, one line each, with what they would need.
QStringList unfittingLines(const repaint::Outcome& outcome) {
    QStringList lines;
    // A row with sameAs set is left out even when it does not fit, so the number of lines can be
    // smaller than the number of unfitting rows.
    for (const auto& row : outcome.rows)
        if (!row.fits() && !row.sameAs)
            lines << sentence(repaint::unfitLine(row, shown()));
    return lines;
}

// The one message a failed repaint shows.
QString failureText(const repaint::Outcome& outcome) {
    // Here the summary is followed by the list of images, and its count is taken from the lines
    // listed, so the two agree.
    if (outcome.status == repaint::Status::NothingFits) {
        const QStringList lines = unfittingLines(outcome);
        return sentence(repaint::unfittingSummary(static_cast<std::size_t>(lines.size()),
                                                  outcome.status)) +
               QStringLiteral(":\n") + lines.join(QLatin1Char('\n'));
    }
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
        message += QStringLiteral("\n\n") + sentence(note.text);
    return message;
}

QString sidesText(const std::vector<std::uint32_t>& sides) {
    QStringList names;
    // Both places take the same argument, so 48 becomes 48x48.
    for (const std::uint32_t side : sides)
        names << QStringLiteral("%1x%1").arg(side);
    return names.join(QStringLiteral(", "));
}

// Asked before the resources grow: what the icon's own bytes cannot give, and what growing does.
QString growQuestion(const repaint::GrowOutcome& plan) {
    // There are two reasons to grow: a group that lacks some sizes, which are then named, or no
    // group at all.
    const QString cannot =
        plan.groupExisted
            ? QStringLiteral(
                  "The bytes of the icon group \"%1\" cannot hold every size the desktop "
                  "draws (%2) in full colour.")
                  .arg(text(plan.group), sidesText(plan.missingSides))
            : QStringLiteral("The program has no icon group to repaint.");
    // The growth comes from the dry run's layout, so the user learns the cost before anything is
    // written.
    return cannot + QStringLiteral(
                        " Growing rebuilds the resource section with every size, so the file gets "
                        "%1 bytes longer; data of an unknown kind appended after the sections is "
                        "not moved.\n\nGrow the resources?")
                        .arg(plan.plan.layout.growth());
}

QString grownText(const repaint::GrowOutcome& outcome, const QString& result) {
    const auto& layout = outcome.plan.layout;
    std::vector<std::uint32_t> sides;
    for (const auto& image : outcome.images)
        sides.push_back(image.side);
    // All five values go into one arg call, so a percent sign in a group or file name is left as
    // it is. That is why the number is turned into a string first.
    QString message =
        QStringLiteral("The icon group \"%1\" %2 the sizes %3 in %4, which grew by %5 "
                       "bytes.")
            .arg(text(outcome.group),
                 outcome.groupExisted ? QStringLiteral("was given")
                                      : QStringLiteral("was made with"),
                 sidesText(sides), result, QString::number(layout.growth()));
    if (layout.certificateMoves)
        message += QStringLiteral("\n\nThe program is signed, and the signature no longer "
                                  "matches: sign it again.");
    if (layout.installerStubGrows)
        message += QStringLiteral("\n\nAn uninstaller this installer writes will refuse to start; "
                                  "repainting without growing keeps it working.");
    for (const auto& note : outcome.notes)
        message += QStringLiteral("\n\n") + sentence(note);
    return message;
}

} // namespace

void frmMain::repaintAllSizes() {
    const transplant::WriteRequest values = writeRequest();
    const std::string& pictures = values.kinds[0].iconPath;
    const std::string& smallPictures = values.kinds[1].iconPath;
    // The original, the result and at least one picture, as the write's path test asks.
    if (values.program.empty() || values.result.empty() ||
        (pictures.empty() && smallPictures.empty())) {
        showFailure(
            text(std::string(transplant::messageText(transplant::TransplantMessage::Paths))));
        return;
    }
    repaint::Request request;
    request.original = values.program;
    request.result = values.result;
    if (!pictures.empty())
        request.pictures = {pictures};
    if (!smallPictures.empty())
        request.smallPictures = {smallPictures};
    // What does not fit is named in the end; the rest is worth having.
    request.skipUnfitting = true;

    const QString result = m_txtEndFile->text();
    startJob(
        [this, request, result]() -> std::function<void()> {
            // Whether the icon's own bytes can give every size the desktop draws: when they cannot
            // and the resources can grow safely, the user is asked once before anything is written.
            repaint::GrowRequest grow{request, false};
            grow.repaint.dryRun = true;
            const repaint::GrowOutcome plan = repaint::growRepaint(grow);
            if (plan.status == repaint::GrowStatus::Planned)
                return [this, request, result, plan] {
                    if (m_platform.question(this, growQuestion(plan), platform::applicationTitle))
                        repaintGrowing(request, result, plan.loaded);
                    else
                        repaintInPlace(request, result, plan.loaded);
                };
            return inPlaceOutcome(request, result, plan.loaded);
        },
        tr("Repaint All Sizes"));
}

std::function<void()> frmMain::inPlaceOutcome(const repaint::Request& request,
                                              const QString& result, const Loaded& loaded) {
    const repaint::Outcome outcome = repaint::repaintLoaded(request, loaded);
    return [this, outcome, result] {
        if (outcome.written())
            m_platform.messageBox(this, successText(outcome, result),
                                  platform::vbSystemModalInformation, platform::applicationTitle);
        else
            showFailure(failureText(outcome));
    };
}

void frmMain::repaintInPlace(const repaint::Request& request, const QString& result,
                             Loaded loaded) {
    startJob([this, request, result, loaded] { return inPlaceOutcome(request, result, loaded); },
             tr("Repaint All Sizes"));
}

void frmMain::repaintGrowing(const repaint::Request& request, const QString& result,
                             Loaded loaded) {
    startJob(
        [this, request, result, loaded]() -> std::function<void()> {
            const repaint::GrowOutcome outcome = repaint::growRepaint({request, false, loaded});
            switch (outcome.status) {
            case repaint::GrowStatus::Grown:
                return [this, outcome, result] {
                    m_platform.messageBox(this, grownText(outcome, result),
                                          platform::vbSystemModalInformation,
                                          platform::applicationTitle);
                };
            case repaint::GrowStatus::InPlace:
                return inPlaceOutcome(request, result, outcome.loaded);
            case repaint::GrowStatus::Failed:
                return [this, outcome] { showFailure(failureText(outcome.failure)); };
            default:
                return [this, outcome, request] {
                    showFailure(
                        sentence(repaint::growRefusalText(outcome, request.original, shown())));
                };
            }
        },
        tr("Repaint All Sizes"));
}

} // namespace orvistan::ui
