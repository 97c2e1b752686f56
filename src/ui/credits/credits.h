#pragma once

#include <QFont>
#include <QString>

namespace orvistan::ui {

// Who made the program and where to reach them. The credits windows only lay these out, so a
// packager changes words and addresses here or in the build settings, never in window code.
struct Credits {
    const char* producers;
    const char* author;
    const char* ownGroup;
    const char* memberGroup;
    const char* email;
    const char* site1Url;
    const char* site2Url;
    const char* updateHost;
};

[[nodiscard]] const Credits& credits();

// The About window's scrolling text: three lines, each between ".: " and " :.", an empty line
// between them, every line ended by CR LF.
[[nodiscard]] QString aboutText();

[[nodiscard]] QString moreInfoCaption();
[[nodiscard]] QString producersLabel();
[[nodiscard]] QString authorLabel();
[[nodiscard]] QString contactLabel();

// Banner 0 opens the first site, banner 1 the second; any other index has no site.
[[nodiscard]] QString siteUrl(int banner);
[[nodiscard]] QString updatePageUrl();

// "MS Sans Serif" 8.25 pt bold where it exists; elsewhere the nearest narrow sans-serif bold, since
// the credits were sized for that face.
[[nodiscard]] QFont creditsFont();

} // namespace orvistan::ui
