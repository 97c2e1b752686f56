#pragma once

#include "platform/picturefile.h"
#include "platform/platform.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvistan::test {

// Records every call and answers from a script, so window tests never block on a real dialog.
class FakePlatform : public platform::Platform {
public:
    struct MessageCall {
        QString text;
        int style;
        QString title;
    };
    struct DialogCall {
        platform::FileDialogMode mode;
        QString filter;
        QString fileName;
    };
    struct ShellCall {
        QWidget* owner;
        QString verb;
        QString file;
        QString parameters;
        QString directory;
        int showCommand;
    };

    // Answers for the next file dialogs, in order; nullopt is a cancel. No answer left: cancel.
    std::deque<std::optional<QString>> dialogAnswers;
    // Icons per file: path -> images. A path not listed counts 0 icons.
    QMap<QString, QList<QImage>> icons;
    // When set, loadPicture answers from here instead of decoding the file.
    std::optional<std::function<std::optional<platform::Picture>(const QString&)>> pictureLoader;
    // When set, icons are counted and extracted by this platform (the real reader over real
    // files) instead of from `icons`; the calls are recorded all the same.
    platform::Platform* iconSource = nullptr;

    // Answers for the next questions, in order (true is Yes). No answer left: No.
    std::deque<bool> questionAnswers;

    QList<MessageCall> messages;
    QList<MessageCall> questions; // style 0
    QList<DialogCall> dialogs;
    QList<ShellCall> shellCalls;
    QList<std::pair<QString, int>> extractCalls;
    int yields = 0;
    int ends = 0;
    // What every shellExecute answers: nullopt opens the address, a text is the reason it failed.
    std::optional<QString> shellFailure;
    // Runs inside every yield, standing in for the window events a real yield would handle.
    std::function<void()> onYield;

    void messageBox(QWidget*, const QString& text, int style, const QString& title) override {
        messages.append({text, style, title});
    }
    bool question(QWidget*, const QString& text, const QString& title) override {
        questions.append({text, 0, title});
        if (questionAnswers.empty())
            return false;
        const bool answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }
    std::optional<QString> fileDialog(QWidget*, platform::FileDialogMode mode,
                                      const QString& filter, const QString& fileName) override {
        dialogs.append({mode, filter, fileName});
        std::optional<QString> answer;
        if (!dialogAnswers.empty()) {
            answer.swap(dialogAnswers.front());
            dialogAnswers.pop_front();
        }
        return answer;
    }
    std::optional<platform::Picture> loadPicture(const QString& path) override {
        if (pictureLoader)
            return (*pictureLoader)(path);
        return platform::loadPictureFile(path);
    }
    int extractIconCount(const QString& path) override {
        extractCalls.append({path, -1});
        if (iconSource)
            return iconSource->extractIconCount(path);
        return static_cast<int>(icons.value(path).size());
    }
    platform::IconHandle extractIcon(const QString& path, int index) override {
        extractCalls.append({path, index});
        if (iconSource)
            return iconSource->extractIcon(path, index);
        const auto list = icons.value(path);
        if (index < 0 || index >= list.size())
            return nullptr;
        return std::make_shared<const QImage>(list.at(index));
    }
    std::optional<QString> shellExecute(QWidget* owner, const QString& verb, const QString& file,
                                        const QString& parameters, const QString& directory,
                                        int showCommand) override {
        shellCalls.append({owner, verb, file, parameters, directory, showCommand});
        return shellFailure;
    }
    void yield() override {
        ++yields;
        if (onYield)
            onYield();
    }
    void end() override { ++ends; }
};

} // namespace orvistan::test
