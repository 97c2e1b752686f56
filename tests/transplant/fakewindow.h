#pragma once

#include "transplant/outcome.h"
#include "transplant/windowstate.h"
#include "transplant/writecommand.h"

#include <string>
#include <vector>

namespace orvistan::test {

// A slot as the window lays it out: a box measured in twips.
struct TwipsSlot {
    PictureKind kind = PictureKind::Icon;
    int widthTwips = 0;
    int heightTwips = 0;
};

// The window's controls as plain values, starting like the window does: both slots holding icons
// in boxes of 480 and 240 twips at 15 twips per pixel, both boxes checked.
struct FakeWindow {
    TwipsSlot slot32{PictureKind::Icon, 480, 480};
    TwipsSlot slot16{PictureKind::Icon, 240, 240};
    int twipsX = 15, twipsY = 15;
    std::string filePath, icon32Path, icon16Path, endFile, language;
    bool replace32 = true, replace16 = true;

    [[nodiscard]] WindowValues values() const {
        const auto pixels = [](int twips, int perPixel) {
            return twips % perPixel == 0 ? twips / perPixel : -1;
        };
        WindowValues v;
        v.picIcon32 = {slot32.kind, pixels(slot32.widthTwips, twipsX),
                       pixels(slot32.heightTwips, twipsY)};
        v.picIcon16 = {slot16.kind, pixels(slot16.widthTwips, twipsX),
                       pixels(slot16.heightTwips, twipsY)};
        v.txtFilePath = filePath;
        v.txtIcon32Path = icon32Path;
        v.txtIcon16Path = icon16Path;
        v.txtEndFile = endFile;
        v.cmbLanguage = language;
        v.chkReplace = {replace32, replace16};
        return v;
    }
};

// What a front end would show for outcomes, in order: one text per step that was not written.
struct RecordingMessages {
    std::vector<std::string> shown;

    StepStatus record(const StepOutcome& outcome) {
        if (!outcome.written())
            shown.push_back(failureText(outcome));
        return outcome.status;
    }
    const WriteOutcome& record(const WriteOutcome& outcome) {
        for (const auto& step : outcome.steps)
            record(step);
        return outcome;
    }
    [[nodiscard]] const std::vector<std::string>& texts() const { return shown; }
};

} // namespace orvistan::test
