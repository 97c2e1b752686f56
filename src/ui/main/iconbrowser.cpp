#include "ui/main/frmmain.h"

#include "platform/picturebox.h"
#include "ui/main/droplineedit.h"
#include "ui/main/lenientnumber.h"
#include "ui/main/resumenext.h"

#include <QLineEdit>

#include <algorithm>
#include <limits>

namespace orvistan::ui {

platform::IconHandle frmMain::fetchIcon(long long index) const {
    // Beyond int the file cannot hold the icon anyway; -1 stays -1, which names no icon.
    const auto clamped = std::clamp<long long>(index, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max());
    return m_platform.extractIcon(m_txtFilePath->text(), static_cast<int>(clamped));
}

void frmMain::DrawIcon(const platform::IconHandle& icon) {
    m_picOriginal->setPicture(platform::Picture{});
    if (icon)
        m_picOriginal->drawIcon(0, 0, *icon);
    m_picOriginal->setPictureFromImage();
}

void frmMain::ShowFirst() {
    const QString path = m_txtFilePath->text();
    resumeNext([&] {
        const int count = m_platform.extractIconCount(path);
        // IconCount is 16-bit: a count it cannot hold is skipped like any failing step.
        if (count >= std::numeric_limits<std::int16_t>::min() &&
            count <= std::numeric_limits<std::int16_t>::max())
            IconCount = static_cast<std::int16_t>(count);
    });
    platform::IconHandle first;
    resumeNext([&] { first = m_platform.extractIcon(path, 0); });
    resumeNext([&] { DrawIcon(first); });
    m_txtCurrent->setText(QStringLiteral("1"));
    m_txtTotal->setText(QString::number(IconCount));
}

// The icon is fetched before the bound is tested, in both directions; at a bound the fetched
// icon is simply not drawn, and released with the handle.
void frmMain::cmdLeftright_Click(int index) {
    if (m_txtFilePath->text().isEmpty())
        return;
    const long long current = leadingNumber(m_txtCurrent->text());
    platform::IconHandle icon;
    if (index == 1) {
        resumeNext([&] { icon = fetchIcon(current); });
        if (leadingNumber(m_txtTotal->text()) <= current)
            return;
        m_txtCurrent->setText(QString::number(current + 1));
        resumeNext([&] { DrawIcon(icon); });
    } else if (index == 0) {
        resumeNext([&] { icon = fetchIcon(current - 2); });
        if (current <= 1)
            return;
        m_txtCurrent->setText(QString::number(current - 1));
        resumeNext([&] { DrawIcon(icon); });
    }
}

} // namespace orvistan::ui
