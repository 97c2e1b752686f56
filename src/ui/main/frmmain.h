#pragma once

#include "platform/platform.h"
#include "transplant/writecommand.h"
#include "transplant/writerequest.h"
#include "ui/main/commondialog.h"
#include "ui/main/frmpreview.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QToolBar;

namespace orvistan::repaint {
struct Request;
struct Preloaded;
} // namespace orvistan::repaint

namespace orvistan::storage {
class Cancellation;
} // namespace orvistan::storage

namespace orvistan::platform {
class PictureBox;
} // namespace orvistan::platform

namespace orvistan::ui {

class CreditsWindows;
class DropLineEdit;

// The main window. Its controls are the state the write command reads when it runs; nothing is
// copied into a model of its own.
class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(platform::Platform& platform, QWidget* parent = nullptr);
    ~frmMain() override;

    // The controls' values as the write command takes them, read at the moment of the call.
    [[nodiscard]] transplant::WriteRequest writeRequest() const;

    // A toolbar command: the button's key, its picture, its keyboard shortcut, what it runs, and
    // whether a separator goes before its button.
    struct ToolCommand {
        const char* key;
        int picture;
        const char* shortcut; // in QKeySequence's portable form
        void (frmMain::*run)();
        bool startsGroup;
    };
    // Every command of the toolbar, in the buttons' order; the About button, whose entries are
    // reached through its menu, runs none.
    [[nodiscard]] static std::span<const ToolCommand> toolCommands();

    // The toolbar's button and menu clicks, given the button's or entry's key.
    void tbrIcon_ButtonClick(const QString& key);
    void tbrIcon_ButtonMenuClick(const QString& key);
    // The arrow buttons: 0 previous, 1 next.
    void cmdLeftright_Click(int index);

    // True while Write File or Repaint All Sizes works; the window then takes no input but
    // Cancel.
    [[nodiscard]] bool busy() const { return m_job != nullptr; }
    // Stops the job at its next slice; the result file stays as it was.
    void cancelJob();
    // The status line below the window's controls: what the last command left to know.
    [[nodiscard]] QString statusText() const;

    // Opens path as the original program, as choosing it does: its first icon shown, its icons
    // counted.
    void openOriginal(const QString& path);
    // The preview window, while it is open.
    [[nodiscard]] frmPreview* previewWindow() const { return m_preview.data(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The form's parts, built in the order they lie on it.
    void createControls();
    [[nodiscard]] QGroupBox* frame(int index, const QString& title, QRect at);
    void createOriginalFrame();
    void createIconFrame();
    void createResultFrames();
    void createHelpText();
    void createStatusLine();
    void connectDrops();
    void createToolbar();
    void setTabOrder();

    void originalFile();
    void icon32File();
    void icon16File();
    void iconFile(platform::PictureBox* slot, QLineEdit* path);
    void resultFile();
    void help();
    void writeFile();
    void repaintAllSizes();
    // The repaint in the icon's own bytes, or with the resources grown; each on the worker, with
    // the pictures the click already read.
    using Loaded = std::shared_ptr<const repaint::Preloaded>;
    void repaintInPlace(const repaint::Request& request, const QString& result, Loaded loaded);
    void repaintGrowing(const repaint::Request& request, const QString& result, Loaded loaded);
    // Repaints in place (on the worker) and gives what then shows the outcome.
    std::function<void()> inPlaceOutcome(const repaint::Request& request, const QString& result,
                                         const Loaded& loaded);
    void preview();
    // Runs work on a worker thread while the window keeps painting, shows the busy cursor and
    // takes no input; what work returns then runs on the window thread (the messages).
    using Job = std::function<std::function<void()>()>;
    void startJob(Job work, const QString& doing);
    void finishJob(const std::function<void()>& then);
    void showFailure(const QString& text);
    // Every outcome of the write command becomes message boxes here and nowhere else.
    void showOutcome(const transplant::WriteOutcome& outcome, bool desktopUnchanged);
    void showStatus(const QString& text);
    void showProgress();

    void ShowFirst();
    void DrawIcon(const platform::IconHandle& icon);
    [[nodiscard]] platform::IconHandle fetchIcon(long long index) const;

    void dropPath(QLineEdit* field, const QStringList& files, QStringView ending);

    platform::Platform& m_platform;
    CommonDialog m_dlgIcon;
    std::unique_ptr<CreditsWindows> m_credits;

    QToolBar* m_tbrIcon = nullptr;
    std::array<QGroupBox*, 4> m_frmFrame{};
    platform::PictureBox* m_picOriginal = nullptr;
    DropLineEdit* m_txtFilePath = nullptr;
    std::array<QPushButton*, 2> m_cmdLeftright{};
    std::array<QLabel*, 2> m_lblLabel{};
    QLineEdit* m_txtCurrent = nullptr;
    QLineEdit* m_txtTotal = nullptr;
    platform::PictureBox* m_picIcon32 = nullptr;
    DropLineEdit* m_txtIcon32Path = nullptr;
    std::array<QCheckBox*, 2> m_chkReplace{};
    platform::PictureBox* m_picIcon16 = nullptr;
    DropLineEdit* m_txtIcon16Path = nullptr;
    DropLineEdit* m_txtEndFile = nullptr;
    QComboBox* m_cmbLanguage = nullptr;
    QPlainTextEdit* m_txtHelp = nullptr;
    QLabel* m_lblStatus = nullptr;
    QProgressBar* m_prgJob = nullptr;
    QPushButton* m_cmdCancel = nullptr;
    QTimer* m_progressTimer = nullptr;

    // The count made when the program was chosen; it only feeds txtTotal.
    std::int16_t IconCount = 0;
    bool m_placed = false;
    QThread* m_job = nullptr;
    std::shared_ptr<storage::Cancellation> m_cancel;
    QString m_doing;
    // Asked to close while a job worked and told to stop it: the window closes once it has, after
    // saying what became of the file.
    bool m_closeAfterJob = false;
    QPointer<QWidget> m_focusBeforeJob;
    QPointer<frmPreview> m_preview;
};

} // namespace orvistan::ui
