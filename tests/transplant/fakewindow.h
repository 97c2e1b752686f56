#pragma once

#include "transplant/messages.h"
#include "transplant/windowstate.h"

#include <string>
#include <vector>

namespace orvistan::test {

// The window's state as plain values, starting like the window does: both slots holding icons in
// boxes of 480 and 240 twips at 15 twips per pixel, both boxes checked.
struct FakeWindow final : WindowState {
    SlotState slot32{PictureKind::Icon, 480, 480};
    SlotState slot16{PictureKind::Icon, 240, 240};
    int twipsX = 15, twipsY = 15;
    std::string filePath, icon32Path, icon16Path, endFile, language;
    bool replace32 = true, replace16 = true;

    SlotState picIcon32() const override { return slot32; }
    SlotState picIcon16() const override { return slot16; }
    int twipsPerPixelX() const override { return twipsX; }
    int twipsPerPixelY() const override { return twipsY; }
    std::string txtFilePath() const override { return filePath; }
    std::string txtIcon32Path() const override { return icon32Path; }
    std::string txtIcon16Path() const override { return icon16Path; }
    std::string txtEndFile() const override { return endFile; }
    std::string cmbLanguage() const override { return language; }
    bool chkReplace(int index) const override { return index == 0 ? replace32 : replace16; }
};

struct RecordedMessage {
    std::string text;
    int style;
    std::string title;
};

struct RecordingMessages final : MessageSink {
    std::vector<RecordedMessage> shown;
    void messageBox(const std::string& text, int style, std::string_view title) override {
        shown.push_back({text, style, std::string(title)});
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : shown)
            out.push_back(m.text);
        return out;
    }
};

} // namespace orvistan::test
