#include "ui/main/frmmain.h"

#include "platform/picturebox.h"
#include "platform/twips.h"
#include "storage/cancel.h"
#include "transplant/transplant.h"
#include "ui/main/builtinpictures.h"
#include "ui/main/droplineedit.h"
#include "ui/main/droprule.h"
#include "ui/main/helptext.h"

#include "ui/credits/creditswindows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace orvistan::ui {
namespace {

// The window's client area, 5655 x 4335 twips, and below it the status line.
constexpr QSize clientSize(platform::pixelsFromTwips(5655), platform::pixelsFromTwips(4335));
constexpr int statusHeight = 30;

// Encodes the text the way Qt encodes file names, which is what file calls outside Qt expect.
std::string nativePath(const QLineEdit* field) {
    return QFile::encodeName(field->text()).toStdString();
}

// The slot's box is measured in screen pixels; its twips at the desktop's scale are whole pixels.
transplant::SlotState slotOf(const platform::PictureBox* box) {
    transplant::SlotState slot;
    slot.kind = box->picture().type;
    slot.widthPixels = box->width();
    slot.heightPixels = box->height();
    return slot;
}

DropLineEdit* pathField(QWidget* parent, const QString& name, QRect at) {
    auto* field = new DropLineEdit(parent);
    field->setObjectName(name);
    field->setGeometry(at);
    return field;
}

QLineEdit* numberField(QWidget* parent, const QString& name, QRect at) {
    auto* field = new QLineEdit(QStringLiteral("0"), parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    field->setGeometry(at);
    return field;
}

// Right-aligned labels that size themselves keep their right edge next to their field.
QLabel* label(QWidget* parent, int index, const QString& text, QRect at) {
    auto* lbl = new QLabel(text, parent);
    lbl->setObjectName(QStringLiteral("lblLabel(%1)").arg(index));
    lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int width = std::max(at.width(), lbl->sizeHint().width());
    lbl->setGeometry(at.right() + 1 - width, at.top(), width, at.height());
    return lbl;
}

platform::PictureBox* pictureBox(QWidget* parent, const QString& name, QRect at,
                                 const platform::Picture& start) {
    auto* box = new platform::PictureBox(parent);
    box->setObjectName(name);
    box->setGeometry(at);
    box->setPicture(start);
    return box;
}

} // namespace

frmMain::frmMain(platform::Platform& platform, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_platform(platform), m_dlgIcon(platform, this) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(tr("Orvistan! - by the Orvistan! team"));
    setWindowIcon(applicationIcon());
    setFixedSize(clientSize + QSize(0, statusHeight));
    // The layout is measured for a small dialog font; the desktop's default would not fit the
    // 13-pixel labels and 19-pixel fields.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    createToolbar();
    createControls();
    // The frames' style sheet would otherwise give their controls the application's font.
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setFont(small);
    setTabOrder();
    m_credits = std::make_unique<CreditsWindows>(m_platform, this);
}

frmMain::~frmMain() {
    // A job still working when the window goes (the program ends while it writes) is stopped
    // before it lands: nobody would be told what it wrote. One already landing finishes its
    // rename, so the file is the old one or the whole new one.
    if (m_job) {
        m_cancel->cancel();
        m_job->wait();
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }
}

void frmMain::createControls() {
    createOriginalFrame();
    createIconFrame();
    createResultFrames();
    createHelpText();
    createStatusLine();
    connectDrops();
}

QGroupBox* frmMain::frame(int index, const QString& title, QRect at) {
    // A frame's caption sits on its top line, and its controls are placed from its outer top
    // edge, as the twip positions assume; Qt's styles would put the caption above the line.
    static const QString frameStyle = QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; padding: 0 2px; }");
    auto* box = new QGroupBox(title, this);
    box->setStyleSheet(frameStyle);
    box->setObjectName(QStringLiteral("frmFrame(%1)").arg(index));
    box->setGeometry(at);
    m_frmFrame[static_cast<std::size_t>(index)] = box;
    return box;
}

void frmMain::createOriginalFrame() {
    QGroupBox* original = frame(0, tr("Original File"), platform::twips(120, 360, 5415, 975));
    m_picOriginal = pictureBox(original, QStringLiteral("picOriginal"),
                               platform::twips(120, 240, 480, 480), startingOriginal());
    m_picOriginal->setAutoSize(true);
    m_txtFilePath =
        pathField(original, QStringLiteral("txtFilePath"), platform::twips(840, 240, 4455, 285));
    for (int i = 0; i < 2; ++i) {
        auto* arrow = new QPushButton(original);
        arrow->setObjectName(QStringLiteral("cmdLeftright(%1)").arg(i));
        arrow->setGeometry(i == 0 ? platform::twips(840, 600, 375, 255)
                                  : platform::twips(1200, 600, 375, 255));
        arrow->setIcon(i == 0 ? leftArrow() : rightArrow());
        arrow->setIconSize(QSize(9, 9));
        arrow->setToolTip(i == 0 ? tr("Previous icon") : tr("Next icon"));
        connect(arrow, &QPushButton::clicked, this, [this, i] { cmdLeftright_Click(i); });
        m_cmdLeftright[static_cast<std::size_t>(i)] = arrow;
    }
    m_lblLabel[1] = label(original, 1, tr("Current Icon:"), platform::twips(1920, 630, 915, 195));
    m_txtCurrent =
        numberField(original, QStringLiteral("txtCurrent"), platform::twips(2940, 600, 495, 285));
    m_lblLabel[0] = label(original, 0, tr("Total Icons:"), platform::twips(3855, 630, 840, 195));
    m_txtTotal =
        numberField(original, QStringLiteral("txtTotal"), platform::twips(4800, 600, 495, 285));
}

void frmMain::createIconFrame() {
    QGroupBox* icons = frame(1, tr("Icon Files"), platform::twips(120, 1440, 5415, 1215));
    m_picIcon32 = pictureBox(icons, QStringLiteral("picIcon32"),
                             platform::twips(120, 240, 480, 480), startingIcon32());
    m_txtIcon32Path =
        pathField(icons, QStringLiteral("txtIcon32Path"), platform::twips(840, 240, 4455, 285));
    const std::array<QString, 2> replaceTexts = {tr("Replace 32x32 icons"),
                                                 tr("Replace 16x16 icons")};
    for (int i = 0; i < 2; ++i) {
        auto* check = new QCheckBox(replaceTexts[static_cast<std::size_t>(i)], icons);
        check->setObjectName(QStringLiteral("chkReplace(%1)").arg(i));
        check->setGeometry(i == 0 ? platform::twips(840, 555, 2175, 255)
                                  : platform::twips(3120, 555, 2175, 255));
        check->setChecked(true);
        m_chkReplace[static_cast<std::size_t>(i)] = check;
    }
    m_picIcon16 = pictureBox(icons, QStringLiteral("picIcon16"),
                             platform::twips(240, 840, 240, 240), startingIcon16());
    m_txtIcon16Path =
        pathField(icons, QStringLiteral("txtIcon16Path"), platform::twips(840, 840, 4455, 285));
}

void frmMain::createResultFrames() {
    QGroupBox* result = frame(2, tr("Resulting File"), platform::twips(120, 2760, 5415, 615));
    m_txtEndFile =
        pathField(result, QStringLiteral("txtEndFile"), platform::twips(120, 240, 5175, 285));

    QGroupBox* last = frame(3, tr("Last Operation (Compression / Compilation)"),
                            platform::twips(120, 3480, 5415, 735));
    m_cmbLanguage = new QComboBox(last);
    m_cmbLanguage->setObjectName(QStringLiteral("cmbLanguage"));
    m_cmbLanguage->setGeometry(platform::twips(120, 240, 5175, 315));
    m_cmbLanguage->setEditable(false);
    for (std::string_view entry : pe::lastOperationLabels)
        m_cmbLanguage->addItem(
            QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    m_cmbLanguage->setCurrentIndex(-1);
}

void frmMain::createHelpText() {
    m_txtHelp = new QPlainTextEdit(this);
    m_txtHelp->setObjectName(QStringLiteral("txtHelp"));
    m_txtHelp->setGeometry(platform::twips(0, 1080, 3495, 2055));
    m_txtHelp->setReadOnly(true);
    m_txtHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtHelp->setPlainText(helpText());
    m_txtHelp->setVisible(false);
}

void frmMain::createStatusLine() {
    // A line, not a message box: what it says needs no answer, and stays while the user works on.
    const int line = clientSize.height();
    m_lblStatus = new QLabel(this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setGeometry(4, line, clientSize.width() - 8, statusHeight);
    m_lblStatus->setTextFormat(Qt::PlainText);
    m_lblStatus->setWordWrap(true);
    m_lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_cmdCancel = new QPushButton(tr("Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cmdCancel->setGeometry(clientSize.width() - 64, line + 4, 60, statusHeight - 8);
    m_cmdCancel->setFocusPolicy(Qt::NoFocus);
    m_cmdCancel->setVisible(false);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmMain::cancelJob);
    m_prgJob = new QProgressBar(this);
    m_prgJob->setObjectName(QStringLiteral("prgJob"));
    m_prgJob->setGeometry(clientSize.width() - 64 - 84, line + 9, 80, statusHeight - 18);
    m_prgJob->setRange(0, 0); // how much is left is not known, only that it goes on
    m_prgJob->setTextVisible(false);
    m_prgJob->setVisible(false);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(200);
    connect(m_progressTimer, &QTimer::timeout, this, &frmMain::showProgress);
}

void frmMain::connectDrops() {
    // A drop only names the file: the browser keeps its view until the arrows or a chosen
    // program move it, so dropping never starts reading a program the user has not opened.
    connect(m_txtFilePath, &DropLineEdit::filesDropped, this,
            [this](const QStringList& files) { dropPath(m_txtFilePath, files, u"EXE"); });
    connect(m_txtEndFile, &DropLineEdit::filesDropped, this,
            [this](const QStringList& files) { dropPath(m_txtEndFile, files, u"EXE"); });
    connect(m_txtIcon32Path, &DropLineEdit::filesDropped, this,
            [this](const QStringList& files) { dropPath(m_txtIcon32Path, files, u"ICO"); });
    connect(m_txtIcon16Path, &DropLineEdit::filesDropped, this,
            [this](const QStringList& files) { dropPath(m_txtIcon16Path, files, u"ICO"); });
}

// Works in two passes: the first replaces the toolbar by its buttons, the second links each widget
// that takes tab focus to the one before it.
void frmMain::setTabOrder() {
    // Frames, labels and picture boxes take no focus and stay out of the chain: Qt would put a
    // frame's last child, not the frame, before the next one. The toolbar stands for its buttons.
    const QList<QWidget*> order = {
        m_tbrIcon,       m_frmFrame[0],  m_txtFilePath, m_cmdLeftright[1], m_cmdLeftright[0],
        m_picOriginal,   m_frmFrame[1],  m_picIcon32,   m_txtIcon32Path,   m_frmFrame[2],
        m_txtEndFile,    m_frmFrame[3],  m_cmbLanguage, m_txtTotal,        m_lblLabel[0],
        m_txtCurrent,    m_lblLabel[1],  m_txtHelp,     m_picIcon16,       m_txtIcon16Path,
        m_chkReplace[0], m_chkReplace[1]};
    QList<QWidget*> chain;
    for (QWidget* widget : order) {
        if (widget != m_tbrIcon) {
            chain << widget;
            continue;
        }
        const QList<QAction*> actions = m_tbrIcon->actions();
        for (QAction* action : actions) {
            // A separator has a widget of its own in the toolbar, so testing for null alone would
            // let it into the chain.
            if (QWidget* button = m_tbrIcon->widgetForAction(action);
                button && !action->isSeparator())
                chain << button;
        }
    }
    QWidget* previous = nullptr;
    for (QWidget* widget : chain) {
        // A skipped widget leaves previous as it was, so the chain closes over the gap: the label
        // between txtTotal and txtCurrent drops out and those two are linked directly.
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // The class name is required, because this class's own setTabOrder, which takes no
        // arguments, hides Qt's static one.
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

// The one place the controls become a write's request.
transplant::WriteRequest frmMain::writeRequest() const {
    transplant::WriteRequest request;
    request.program = nativePath(m_txtFilePath);
    request.result = nativePath(m_txtEndFile);
    if (m_cmbLanguage->currentIndex() >= 0)
        request.label = m_cmbLanguage->currentText().toStdString();
    request.kinds[0] = {nativePath(m_txtIcon32Path), m_chkReplace[0]->isChecked(),
                        slotOf(m_picIcon32)};
    request.kinds[1] = {nativePath(m_txtIcon16Path), m_chkReplace[1]->isChecked(),
                        slotOf(m_picIcon16)};
    return request;
}

void frmMain::openOriginal(const QString& path) {
    m_txtFilePath->setText(path);
    ShowFirst();
}

QString frmMain::statusText() const {
    return m_lblStatus->text();
}

void frmMain::showStatus(const QString& text) {
    m_lblStatus->setText(text);
    m_lblStatus->setToolTip(text);
}

// A refused drop leaves the field's text untouched.
void frmMain::dropPath(QLineEdit* field, const QStringList& files, QStringView ending) {
    if (const auto path = acceptedDrop(files, ending))
        field->setText(*path);
}

void frmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events also come when a hidden window is shown again; the flag keeps the window where
    // the user has moved it since.
    if (m_placed)
        return;
    m_placed = true;
    // The available geometry leaves out areas such as a taskbar. Without a screen the window stays
    // where the system puts it.
    if (const QScreen* shown = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        shown->availableGeometry()));
}

void frmMain::closeEvent(QCloseEvent* event) {
    // Closing never hides a job that goes on writing: it is stopped, or the window stays until
    // it ends and says what it did.
    if (busy() && m_closeAfterJob) {
        event->ignore();
        return;
    }
    if (busy()) {
        const bool stop = m_platform.question(
            this,
            tr("%1 is still working.\n\nStop it now? The result file is then left as it was. "
               "Answer No to let it finish.")
                .arg(m_doing),
            platform::applicationTitle);
        // A job that ended while the question was open has said what it did: the window closes.
        if (busy()) {
            event->ignore();
            if (stop) {
                m_closeAfterJob = true;
                cancelJob();
            }
            return;
        }
    }
    event->accept();
    m_credits->closeAll();
    m_platform.end();
}

} // namespace orvistan::ui
