#include "ui/main/frmmain.h"

#include "platform/picturebox.h"
#include "transplant/writecommand.h"
#include "ui/main/builtinpictures.h"
#include "ui/main/droplineedit.h"
#include "ui/main/resumenext.h"

#include "ui/credits/creditswindows.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace orvistan {
namespace {

constexpr QSize buttonSize(23, 22);
constexpr QLatin1String applicationTitle("Orvistan!");
constexpr int vbCritical = 16;
constexpr int vbSystemModalInformation = 4096 + 64;
constexpr int helpStyle = vbSystemModalInformation;

struct ToolButton {
    const char* key; // nullptr for a separator
    int picture;
};

constexpr ToolButton toolButtons[] = {
    {nullptr, 0},       {"Original File", 1}, {"32x32 Icon File", 2}, {"16x16 Icon File", 7},
    {"Result File", 3}, {nullptr, 0},         {"Write File", 4},      {"Repaint All Sizes", 8},
    {nullptr, 0},       {"Help", 6},          {"About", 5},           {nullptr, 0}};

constexpr const char* aboutMenu[] = {"About", "More Info", "Update Info"};

} // namespace

void frmMain::createToolbar() {
    m_tbrIcon = new QToolBar(this);
    m_tbrIcon->setObjectName(QStringLiteral("tbrIcon"));
    m_tbrIcon->setGeometry(0, 0, width(), buttonSize.height());
    m_tbrIcon->setMovable(false);
    m_tbrIcon->setFloatable(false);
    m_tbrIcon->setIconSize(QSize(16, 16));
    m_tbrIcon->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_tbrIcon->setContentsMargins(0, 0, 0, 0);

    for (const ToolButton& button : toolButtons) {
        if (button.key == nullptr) {
            m_tbrIcon->addSeparator();
            continue;
        }
        const QString key = QString::fromLatin1(button.key);
        QAction* action = m_tbrIcon->addAction(toolbarPicture(button.picture), key);
        action->setObjectName(key);
        action->setToolTip(key);
        connect(action, &QAction::triggered, this, [this, key] { tbrIcon_ButtonClick(key); });
        auto* face = qobject_cast<QToolButton*>(m_tbrIcon->widgetForAction(action));
        if (key == QLatin1String("About")) {
            auto* menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("About menu"));
            for (const char* entry : aboutMenu) {
                const QString entryKey = QString::fromLatin1(entry);
                QAction* item = menu->addAction(entryKey);
                item->setObjectName(entryKey);
                connect(item, &QAction::triggered, this,
                        [this, entryKey] { tbrIcon_ButtonMenuClick(entryKey); });
            }
            action->setMenu(menu);
            if (face) {
                face->setPopupMode(QToolButton::MenuButtonPopup);
                const int arrow =
                    face->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, face);
                face->setFixedSize(buttonSize.width() + arrow, buttonSize.height());
            }
        } else if (face) {
            face->setFixedSize(buttonSize);
        }
    }
}

void frmMain::tbrIcon_ButtonClick(const QString& key) {
    const QString command = key.toUpper();
    resumeNext([&] {
        if (command == QLatin1String("ORIGINAL FILE"))
            originalFile();
        else if (command == QLatin1String("32X32 ICON FILE"))
            iconFile(m_picIcon32, m_txtIcon32Path);
        else if (command == QLatin1String("16X16 ICON FILE"))
            iconFile(m_picIcon16, m_txtIcon16Path);
        else if (command == QLatin1String("RESULT FILE"))
            resultFile();
        else if (command == QLatin1String("WRITE FILE"))
            writeFile();
        else if (command == QLatin1String("REPAINT ALL SIZES"))
            repaintAllSizes();
        else if (command == QLatin1String("HELP"))
            help();
        // Any other key, the About button's face included, does nothing: its entries are
        // reached through its menu.
    });
}

void frmMain::tbrIcon_ButtonMenuClick(const QString& key) {
    resumeNext([&] { m_credits->menuClick(key); });
}

void frmMain::originalFile() {
    m_dlgIcon.setFilter(QStringLiteral("WIN32 Executables (*.exe)|*.exe"));
    if (!m_dlgIcon.showOpen())
        return;
    m_txtFilePath->setText(m_dlgIcon.fileName());
    ShowFirst();
}

void frmMain::iconFile(PictureBox* slot, QLineEdit* path) {
    // Repaint All Sizes takes any picture; Write File still needs an icon file.
    m_dlgIcon.setFilter(
        QStringLiteral("Icon Files (*.ico)|*.ico|Pictures (*.png;*.svg;*.bmp)|*.png;*.svg;*.bmp"));
    if (!m_dlgIcon.showOpen())
        return;
    // A file that does not load as a picture leaves the slot's picture as it was; one that loads
    // as a bitmap takes the slot, which then fails its test. The path is set all the same, and
    // the write reports the slot or the icon file.
    resumeNext([&] {
        if (auto picture = m_platform.loadPicture(m_dlgIcon.fileName())) {
            // A picture for Repaint All Sizes is often far larger than the slot: show all of it,
            // made small, rather than its top-left corner. Icons keep their own size.
            if (picture->type == PictureType::Bitmap && !picture->image.isNull() &&
                (picture->image.width() > slot->width() ||
                 picture->image.height() > slot->height()))
                picture->image = picture->image.scaled(slot->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation);
            slot->setPicture(*picture);
        }
    });
    path->setText(m_dlgIcon.fileName());
}

void frmMain::writeFile() {
    WriteOutcome outcome;
    try {
        outcome = WriteFile(windowValues());
    } catch (const std::exception& error) {
        // The command turns its own failures into outcomes; this is only for what escapes it.
        m_platform.messageBox(this, QString::fromLocal8Bit(error.what()), vbCritical,
                              applicationTitle);
        return;
    }
    showOutcome(outcome);
}

void frmMain::showOutcome(const WriteOutcome& outcome) {
    QStringList notes;
    for (const StepOutcome& step : outcome.steps) {
        if (!step.written()) {
            m_platform.messageBox(this, QString::fromLocal8Bit(failureText(step)), vbCritical,
                                  applicationTitle);
            continue;
        }
        // Success is silent, but for an installer whose self-check had to be recomputed: that is
        // said once for the whole command.
        for (const auto& note : orvistan::notes(step)) {
            const QString text = QString::fromLocal8Bit(note.text);
            if (note.kind == NoteKind::Installer && !notes.contains(text))
                notes << text;
        }
    }
    if (!notes.isEmpty())
        m_platform.messageBox(this, notes.join(QLatin1Char('\n')), vbSystemModalInformation,
                              applicationTitle);
}

void frmMain::resultFile() {
    m_dlgIcon.setFilter(QStringLiteral("EXE Files (*.exe)|*.exe"));
    if (m_dlgIcon.showSave())
        m_txtEndFile->setText(m_dlgIcon.fileName());
}

void frmMain::help() {
    m_platform.messageBox(this, m_txtHelp->toPlainText(), helpStyle,
                          QStringLiteral("Orvistan! Help"));
}

} // namespace orvistan
