// The real main window with its files already chosen, for screenshots and demonstrations: every
// file dialog is answered from the command line, in the order the toolbar asks for them, and
// every other operation goes to the real desktop.
#include "ui/main/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <deque>

namespace {

using namespace orvistan;
using namespace orvistan::ui;

class AnsweredDialogs final : public platform::Platform {
public:
    AnsweredDialogs(platform::Platform& desktop, std::deque<QString> answers)
        : m_desktop(desktop), m_answers(std::move(answers)) {}

    void messageBox(QWidget* owner, const QString& text, int style, const QString& title) override {
        m_desktop.messageBox(owner, text, style, title);
    }
    bool question(QWidget* owner, const QString& text, const QString& title) override {
        return m_desktop.question(owner, text, title);
    }
    std::optional<QString> fileDialog(QWidget*, platform::FileDialogMode, const QString&,
                                      const QString&) override {
        if (m_answers.empty())
            return std::nullopt;
        QString answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    std::optional<platform::Picture> loadPicture(const QString& path) override {
        return m_desktop.loadPicture(path);
    }
    int extractIconCount(const QString& path) override { return m_desktop.extractIconCount(path); }
    platform::IconHandle extractIcon(const QString& path, int index) override {
        return m_desktop.extractIcon(path, index);
    }
    std::optional<QString> shellExecute(QWidget* owner, const QString& verb, const QString& file,
                                        const QString& parameters, const QString& directory,
                                        int showCommand) override {
        return m_desktop.shellExecute(owner, verb, file, parameters, directory, showCommand);
    }
    void yield() override { m_desktop.yield(); }
    void end() override { m_desktop.end(); }

private:
    platform::Platform& m_desktop;
    std::deque<QString> m_answers;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvistan!"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the main window with the given files already chosen."));
    parser.addHelpOption();
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("Last operation to select."),
                                      QStringLiteral("label"));
    const QCommandLineOption next(QStringLiteral("next"),
                                  QStringLiteral("Step the icon browser on this many times."),
                                  QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption only32(QStringLiteral("only32"),
                                    QStringLiteral("Clear \"Replace 16x16 icons\"."));
    parser.addOption(language);
    parser.addOption(next);
    parser.addOption(only32);
    parser.addPositionalArgument(QStringLiteral("program"), QStringLiteral("Original program."));
    parser.addPositionalArgument(QStringLiteral("icon32"), QStringLiteral("32x32 icon file."));
    parser.addPositionalArgument(QStringLiteral("icon16"), QStringLiteral("16x16 icon file."));
    parser.addPositionalArgument(QStringLiteral("result"), QStringLiteral("Result path."),
                                 QStringLiteral("[result]"));
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.size() < 3 || files.size() > 4)
        parser.showHelp(1);

    const auto desktop = platform::makeQtPlatform();
    AnsweredDialogs platform(*desktop, std::deque<QString>(files.begin(), files.end()));
    frmMain window(platform);
    window.show();

    QTimer::singleShot(0, &window, [&] {
        for (const char* key : {"Original File", "32x32 Icon File", "16x16 Icon File"})
            window.tbrIcon_ButtonClick(QString::fromLatin1(key));
        if (files.size() == 4)
            window.tbrIcon_ButtonClick(QStringLiteral("Result File"));
        for (int i = parser.value(next).toInt(); i > 0; --i)
            window.cmdLeftright_Click(1);
        if (parser.isSet(only32))
            window.findChild<QCheckBox*>(QStringLiteral("chkReplace(1)"))->setChecked(false);
        if (parser.isSet(language)) {
            auto* combo = window.findChild<QComboBox*>(QStringLiteral("cmbLanguage"));
            combo->setCurrentIndex(combo->findText(parser.value(language)));
        }
        // Where each toolbar button sits in the window, for scripts that click them.
        for (const auto& command : frmMain::toolCommands()) {
            const auto* button = window.findChild<QToolButton*>(QString::fromLatin1(command.key));
            if (!button)
                continue;
            const QPoint centre = button->mapTo(&window, button->rect().center());
            std::printf("button %s: %d %d\n", command.key, centre.x(), centre.y());
        }
        std::puts("ready");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
