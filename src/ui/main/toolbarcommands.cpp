#include "ui/main/frmmain.h"

#include "platform/picturebox.h"
#include "storage/cancel.h"
#include "transplant/writecommand.h"
#include "ui/main/builtinpictures.h"
#include "ui/main/desktopimages.h"
#include "ui/main/droplineedit.h"
#include "ui/main/frmpreview.h"
#include "ui/main/resumenext.h"

#include "ui/credits/creditswindows.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace orvistan::ui {
namespace {

constexpr QSize buttonSize(23, 22);

constexpr const char* aboutMenu[] = {"About", "More Info", "Update Info"};

// Why a chosen file gave no picture: the system's reason when it cannot be opened, else its
// contents.
QString unreadableReason(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return QObject::tr("it is no icon and no picture of a kind this program reads");
}

} // namespace

std::span<const frmMain::ToolCommand> frmMain::toolCommands() {
    static constexpr ToolCommand commands[] = {
        {"Original File", 1, "Ctrl+O", &frmMain::originalFile, true},
        {"32x32 Icon File", 2, "Ctrl+1", &frmMain::icon32File, false},
        {"16x16 Icon File", 7, "Ctrl+2", &frmMain::icon16File, false},
        {"Result File", 3, "Ctrl+S", &frmMain::resultFile, false},
        {"Write File", 4, "Ctrl+W", &frmMain::writeFile, true},
        {"Repaint All Sizes", 8, "Ctrl+R", &frmMain::repaintAllSizes, false},
        {"Preview", 9, "Ctrl+P", &frmMain::preview, false},
        {"Help", 6, "F1", &frmMain::help, true},
        {"About", 5, nullptr, nullptr, false},
    };
    return commands;
}

void frmMain::createToolbar() {
    m_tbrIcon = new QToolBar(this);
    m_tbrIcon->setObjectName(QStringLiteral("tbrIcon"));
    m_tbrIcon->setGeometry(0, 0, width(), buttonSize.height());
    m_tbrIcon->setMovable(false);
    m_tbrIcon->setFloatable(false);
    m_tbrIcon->setIconSize(QSize(16, 16));
    m_tbrIcon->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_tbrIcon->setContentsMargins(0, 0, 0, 0);

    for (const ToolCommand& command : toolCommands()) {
        if (command.startsGroup)
            m_tbrIcon->addSeparator();
        const QString key = QString::fromLatin1(command.key);
        QAction* action = m_tbrIcon->addAction(toolbarPicture(command.picture), tr(command.key));
        action->setObjectName(key);
        QString tip = tr(command.key);
        if (command.shortcut) {
            const QKeySequence shortcut(QString::fromLatin1(command.shortcut));
            action->setShortcut(shortcut);
            tip = tr("%1 (%2)").arg(tip, shortcut.toString(QKeySequence::NativeText));
        }
        action->setToolTip(tip);
        connect(action, &QAction::triggered, this, [this, key] { tbrIcon_ButtonClick(key); });
        auto* face = qobject_cast<QToolButton*>(m_tbrIcon->widgetForAction(action));
        // The buttons lead the Tab chain, as the toolbar leads the window's.
        if (face) {
            face->setObjectName(key);
            face->setFocusPolicy(Qt::TabFocus);
        }
        if (key == QLatin1String("About")) {
            auto* menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("About menu"));
            for (const char* entry : aboutMenu) {
                const QString entryKey = QString::fromLatin1(entry);
                QAction* item = menu->addAction(tr(entry));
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
    // The last group is closed by a separator too.
    m_tbrIcon->addSeparator();
}

void frmMain::tbrIcon_ButtonClick(const QString& key) {
    // Keys match without regard to case. Any other key, the About button's face included, does
    // nothing: its entries are reached through its menu.
    if (busy())
        return;
    for (const ToolCommand& command : toolCommands()) {
        if (command.run && key.compare(QLatin1String(command.key), Qt::CaseInsensitive) == 0) {
            resumeNext([&] { (this->*command.run)(); });
            return;
        }
    }
}

void frmMain::tbrIcon_ButtonMenuClick(const QString& key) {
    if (busy())
        return;
    resumeNext([&] { m_credits->menuClick(key); });
}

void frmMain::originalFile() {
    m_dlgIcon.setFilter(tr("WIN32 Executables (*.exe)|*.exe"));
    if (!m_dlgIcon.showOpen())
        return;
    openOriginal(m_dlgIcon.fileName());
}

void frmMain::icon32File() {
    iconFile(m_picIcon32, m_txtIcon32Path);
}

void frmMain::icon16File() {
    iconFile(m_picIcon16, m_txtIcon16Path);
}

void frmMain::iconFile(platform::PictureBox* slot, QLineEdit* path) {
    // Repaint All Sizes takes any picture; Write File still needs an icon file.
    m_dlgIcon.setFilter(
        tr("Icon Files (*.ico)|*.ico|Pictures (*.png;*.svg;*.bmp)|*.png;*.svg;*.bmp"));
    if (!m_dlgIcon.showOpen())
        return;
    // A file that does not load as a picture keeps the slot's picture for the write's test, but
    // the slot shows nothing and says why, so the old thumbnail does not pass for the new file;
    // one that loads as a bitmap takes the slot, which then fails its test. The path is set all
    // the same, and the write reports the slot or the icon file.
    slot->setToolTip(QString());
    resumeNext([&] {
        auto picture = m_platform.loadPicture(m_dlgIcon.fileName());
        if (!picture) {
            const QString why = tr("%1 cannot be read as a picture: %2")
                                    .arg(QDir::toNativeSeparators(m_dlgIcon.fileName()),
                                         unreadableReason(m_dlgIcon.fileName()));
            slot->clearImage();
            slot->setToolTip(why);
            showStatus(why);
            return;
        }
        // A picture for Repaint All Sizes is often far larger than the slot: show all of it,
        // made small, rather than its top-left corner. Icons keep their own size.
        if (picture->type == platform::PictureType::Bitmap && !picture->image.isNull() &&
            (picture->image.width() > slot->width() || picture->image.height() > slot->height()))
            picture->image =
                picture->image.scaled(slot->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        slot->setPicture(*picture);
    });
    path->setText(m_dlgIcon.fileName());
}

void frmMain::writeFile() {
    const transplant::WriteRequest request = writeRequest();
    startJob(
        [this, request]() -> std::function<void()> {
            // Measured before the write, which may land over the original itself.
            const DesktopImages before = desktopImages(request.program);
            const transplant::WriteOutcome outcome = transplant::WriteFile(request);
            const bool written =
                std::any_of(outcome.steps.begin(), outcome.steps.end(),
                            [](const transplant::StepOutcome& step) { return step.written(); });
            bool unchanged = false;
            try {
                unchanged = written && drawsTheSame(before, desktopImages(request.result));
            } catch (const std::exception&) {
                // The write happened; what the desktop makes of it is only a remark.
            }
            return [this, outcome, unchanged] { showOutcome(outcome, unchanged); };
        },
        tr("Write File"));
}

void frmMain::showOutcome(const transplant::WriteOutcome& outcome, bool desktopUnchanged) {
    QStringList notes;
    bool written = false;
    for (const transplant::StepOutcome& step : outcome.steps) {
        written = written || step.written();
        if (!step.written()) {
            showFailure(QString::fromLocal8Bit(transplant::failureText(step)));
            continue;
        }
        // Success is silent, but for an installer whose self-check had to be recomputed: that is
        // said once for the whole command.
        for (const auto& note : transplant::notes(step)) {
            const QString text = QString::fromLocal8Bit(note.text);
            if (note.kind == transplant::NoteKind::Installer && !notes.contains(text))
                notes << text;
        }
    }
    const QString result = QDir::toNativeSeparators(m_txtEndFile->text());
    if (desktopUnchanged)
        showStatus(tr("Written, but the desktop draws other images of this icon and will show no "
                      "change: use Repaint All Sizes, and see Preview."));
    else if (written)
        showStatus(tr("%1 was written.").arg(result));
    else
        showStatus(QString());
    if (!notes.isEmpty())
        m_platform.messageBox(this, notes.join(QLatin1Char('\n')),
                              platform::vbSystemModalInformation, platform::applicationTitle);
}

void frmMain::resultFile() {
    m_dlgIcon.setFilter(tr("EXE Files (*.exe)|*.exe"));
    if (m_dlgIcon.showSave())
        m_txtEndFile->setText(m_dlgIcon.fileName());
}

void frmMain::help() {
    m_platform.messageBox(this, m_txtHelp->toPlainText(), platform::vbSystemModalInformation,
                          tr("Orvistan! Help"));
}

void frmMain::preview() {
    if (!m_preview)
        m_preview = new frmPreview(this);
    m_preview->showPrograms(m_txtFilePath->text(), m_txtEndFile->text());
    m_preview->show();
    m_preview->raise();
    m_preview->activateWindow();
}

void frmMain::showFailure(const QString& text) {
    m_platform.messageBox(this, text, platform::vbCritical, platform::applicationTitle);
}

void frmMain::startJob(Job work, const QString& doing) {
    // The core turns its own failures into outcomes; this is only for what escapes it.
    auto then = std::make_shared<std::function<void()>>();
    m_cancel = std::make_shared<storage::Cancellation>();
    m_doing = doing;
    m_job = QThread::create([this, work = std::move(work), then, cancel = m_cancel] {
        const storage::CancelScope scope(*cancel);
        try {
            *then = work();
        } catch (const storage::Cancelled&) {
            *then = [this] {
                showStatus(tr("%1 was cancelled; %2 was left as it was.")
                               .arg(m_doing, QDir::toNativeSeparators(m_txtEndFile->text())));
            };
        } catch (const std::exception& error) {
            const QString text = QString::fromLocal8Bit(error.what());
            *then = [this, text] { showFailure(text); };
        }
    });
    m_job->setParent(this);
    m_job->setObjectName(QStringLiteral("orvistan job"));
    // A button that has the focus would pass it on as it is turned off, selecting the text of the
    // next field; the focus stays where it was instead and is given back once the job ends.
    m_focusBeforeJob = QApplication::focusWidget();
    if (m_focusBeforeJob && m_focusBeforeJob->window() == this &&
        m_tbrIcon->isAncestorOf(m_focusBeforeJob))
        m_focusBeforeJob->clearFocus();
    const QList<QAction*> actions = m_tbrIcon->actions();
    for (QAction* action : actions)
        action->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
    m_lblStatus->setFixedWidth(m_prgJob->x() - 8);
    showProgress();
    m_prgJob->setVisible(true);
    m_cmdCancel->setEnabled(true);
    m_cmdCancel->setVisible(true);
    m_progressTimer->start();
    connect(m_job, &QThread::finished, this, [this, then] { finishJob(*then); });
    m_job->start();
}

void frmMain::showProgress() {
    if (!busy() || m_cancel->cancelled())
        return;
    const auto done = static_cast<qint64>(m_cancel->bytesDone());
    showStatus(
        done < (qint64{1} << 20)
            ? tr("%1 is working...").arg(m_doing)
            : tr("%1 is working: %2 read...").arg(m_doing, locale().formattedDataSize(done)));
}

void frmMain::cancelJob() {
    if (!busy() || m_cancel->cancelled())
        return;
    m_cancel->cancel();
    m_cmdCancel->setEnabled(false);
    showStatus(tr("Cancelling %1...").arg(m_doing));
}

void frmMain::finishJob(const std::function<void()>& then) {
    m_job->deleteLater();
    m_job = nullptr;
    m_progressTimer->stop();
    m_prgJob->setVisible(false);
    m_cmdCancel->setVisible(false);
    m_lblStatus->setFixedWidth(width() - 8);
    showStatus(QString());
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    const QList<QAction*> actions = m_tbrIcon->actions();
    for (QAction* action : actions)
        action->setEnabled(true);
    if (m_focusBeforeJob && m_focusBeforeJob->window() == this)
        m_focusBeforeJob->setFocus(Qt::OtherFocusReason);
    if (then)
        then();
    // An open preview shows what the job made.
    if (m_preview && m_preview->isVisible())
        m_preview->showPrograms(m_txtFilePath->text(), m_txtEndFile->text());
    if (m_closeAfterJob && !busy()) {
        m_closeAfterJob = false;
        close();
    }
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // While a job works, input to this window is dropped, not kept for later: a click made
    // meanwhile must not run a command once the job ends.
    if (!busy() || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this ||
        watched == m_cmdCancel)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace orvistan::ui
