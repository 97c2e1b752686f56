#pragma once

#include "transplant/messages.h"
#include "transplant/windowstate.h"

#include <string>

namespace orvistan::cli {

// The window's state as the command line fills it: slot boxes of the window's own size at 15
// twips to the pixel, so a slot passes its test exactly when it holds an icon.
struct CliWindowState final : WindowState {
    PictureKind slot32 = PictureKind::Icon;
    PictureKind slot16 = PictureKind::Icon;
    std::string original, icon32, icon16, result, label;
    bool replace32 = false, replace16 = false;

    [[nodiscard]] SlotState picIcon32() const override { return {slot32, 480, 480}; }
    [[nodiscard]] SlotState picIcon16() const override { return {slot16, 240, 240}; }
    [[nodiscard]] int twipsPerPixelX() const override { return 15; }
    [[nodiscard]] int twipsPerPixelY() const override { return 15; }
    [[nodiscard]] std::string txtFilePath() const override { return original; }
    [[nodiscard]] std::string txtIcon32Path() const override { return icon32; }
    [[nodiscard]] std::string txtIcon16Path() const override { return icon16; }
    [[nodiscard]] std::string txtEndFile() const override { return result; }
    [[nodiscard]] std::string cmbLanguage() const override { return label; }
    [[nodiscard]] bool chkReplace(int index) const override {
        return index == 0 ? replace32 : replace16;
    }
};

// Message boxes become lines on standard error, word for word.
struct StderrMessages final : MessageSink {
    int shown = 0;
    void messageBox(const std::string& text, int style, std::string_view title) override;
};

} // namespace orvistan::cli
