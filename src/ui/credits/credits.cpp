#include "ui/credits/credits.h"

#include "ui/credits/creditsconfig.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

namespace orvistan::ui {

namespace {

// Being constexpr, the table needs each ORVISTAN_ macro to expand to a constant string.
constexpr Credits kCredits{
    .producers = "Orvistan Project",
    .author = "Orvistan! team",
    .ownGroup = "Orvistan",
    .memberGroup = "Orvistan Labs",
    .email = ORVISTAN_CONTACT_EMAIL,
    .site1Url = ORVISTAN_SITE_1_URL,
    .site2Url = ORVISTAN_SITE_2_URL,
    .updateHost = ORVISTAN_UPDATE_HOST,
};

// The credits' words, for translators, under one context.
QString tr(const char* text) {
    return QCoreApplication::translate("Credits", text);
}

QString framed(const QString& line) {
    return QStringLiteral(".: ") + line + QStringLiteral(" :.");
}

// The About panel is narrow: show the site as its bare host rather than a full address.
QString siteForDisplay(const char* url) {
    // An address written without a scheme parses as a path and has no host, so it is shown
    // unchanged.
    const QUrl parsed(QString::fromUtf8(url));
    const QString host = parsed.host();
    return host.isEmpty() ? QString::fromUtf8(url) : host;
}

} // namespace

const Credits& credits() {
    return kCredits;
}

QString aboutText() {
    const QString crlf = QStringLiteral("\r\n");
    return framed(tr("Coded by %1").arg(QString::fromUtf8(kCredits.author))) + crlf + crlf +
           framed(siteForDisplay(kCredits.site1Url)) + crlf + crlf +
           framed(QString::fromUtf8(kCredits.email)) + crlf;
}

QString moreInfoCaption() {
    return tr("[ %1 Production ] - [ Click on the images to go to the sites ]")
        .arg(QString::fromUtf8(kCredits.producers));
}

QString producersLabel() {
    return tr("[ A %1 Production ]").arg(QString::fromUtf8(kCredits.producers));
}

QString authorLabel() {
    // One arg call with three strings fills the markers in a single pass, so a name that itself
    // holds "%2" is not filled in again.
    return tr("[ Coded by %1 - Owner of %2 and Member of %3 ]")
        .arg(QString::fromUtf8(kCredits.author), QString::fromUtf8(kCredits.ownGroup),
             QString::fromUtf8(kCredits.memberGroup));
}

QString contactLabel() {
    return tr("[ Email - %1 ]").arg(QString::fromUtf8(kCredits.email));
}

QString siteUrl(int banner) {
    switch (banner) {
    case 0:
        return QString::fromUtf8(kCredits.site1Url);
    case 1:
        return QString::fromUtf8(kCredits.site2Url);
    default:
        // The More Info window takes an empty string to mean that a click opens nothing.
        return {};
    }
}

QString updatePageUrl() {
    // updateHost has to be a bare host name, since the scheme and the page's path are added around
    // it.
    return QStringLiteral("https://") + QString::fromUtf8(kCredits.updateHost) +
           QStringLiteral("/update/orvistan.htm");
}

QFont creditsFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans")});
    // The hint steers the choice of a substitute when none of the families above is installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

} // namespace orvistan::ui
