#pragma once

#include "transplant/outcome.h"
#include "transplant/writecommand.h"
#include "transplant/writerequest.h"

#include <string>
#include <vector>

namespace orvistan::test {

// A slot as the window lays it out: a box measured in twips.
struct TwipsSlot {
    transplant::PictureKind kind = transplant::PictureKind::Icon;
    int widthTwips = 0;
    int heightTwips = 0;
};

// The window's controls as plain values, starting like the window does: both slots holding icons
// in boxes of 480 and 240 twips at 15 twips per pixel, both boxes checked.
struct FakeWindow {
    TwipsSlot slot32{transplant::PictureKind::Icon, 480, 480};
    TwipsSlot slot16{transplant::PictureKind::Icon, 240, 240};
    int twipsX = 15, twipsY = 15;
    std::string filePath, icon32Path, icon16Path, endFile, language;
    bool replace32 = true, replace16 = true;

    [[nodiscard]] transplant::WriteRequest values() const {
        const auto pixels = [](int twips, int perPixel) {
            return twips % perPixel == 0 ? twips / perPixel : -1;
        };
        transplant::WriteRequest request;
        request.program = filePath;
        request.result = endFile;
        request.label = language;
        request.kinds[0] = {
            icon32Path,
            replace32,
            {slot32.kind, pixels(slot32.widthTwips, twipsX), pixels(slot32.heightTwips, twipsY)}};
        request.kinds[1] = {
            icon16Path,
            replace16,
            {slot16.kind, pixels(slot16.widthTwips, twipsX), pixels(slot16.heightTwips, twipsY)}};
        return request;
    }
};

// What a front end would show for outcomes, in order: one text per step that was not written.
struct RecordingMessages {
    std::vector<std::string> shown;

    transplant::StepStatus record(const transplant::StepOutcome& outcome) {
        if (!outcome.written())
            shown.push_back(transplant::failureText(outcome));
        return outcome.status;
    }
    const transplant::WriteOutcome& record(const transplant::WriteOutcome& outcome) {
        for (const auto& step : outcome.steps)
            record(step);
        return outcome;
    }
    [[nodiscard]] const std::vector<std::string>& texts() const { return shown; }
};

} // namespace orvistan::test
