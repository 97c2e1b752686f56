#include "transplant/writecommand.h"

#include "transplant/iconkind.h"
#include "transplant/transplant.h"

#include <algorithm>

namespace orvistan {

bool WriteOutcome::succeeded() const {
    return !steps.empty() &&
           std::all_of(steps.begin(), steps.end(), [](const auto& s) { return s.written(); });
}

WriteOutcome WriteFile(const WindowValues& window) {
    WriteOutcome outcome;
    const auto [replace32, replace16] = window.chkReplace;
    if (replace32 && replace16) {
        outcome.steps.push_back(
            SaveIcon(window, window.txtIcon32Path, window.txtFilePath, icoHead32(), icoLength32));
        const bool wrote32 = outcome.steps.back().written();
        outcome.steps.push_back(SaveIcon(window, window.txtIcon16Path, window.txtEndFile,
                                         icoHead16(), icoLength16, !wrote32));
    } else if (replace32) {
        outcome.steps.push_back(
            SaveIcon(window, window.txtIcon32Path, window.txtFilePath, icoHead32(), icoLength32));
    } else if (replace16) {
        outcome.steps.push_back(
            SaveIcon(window, window.txtIcon16Path, window.txtFilePath, icoHead16(), icoLength16));
    }
    return outcome;
}

} // namespace orvistan
