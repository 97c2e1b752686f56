#include "transplant/writecommand.h"

#include "transplant/iconkind.h"

namespace orvistan {

WriteOutcome WriteFile(const WindowState& window, MessageSink& messages) {
    WriteOutcome outcome;
    outcome.ran32 = window.chkReplace(0);
    outcome.ran16 = window.chkReplace(1);
    if (outcome.ran32) {
        outcome.image32 = SaveIcon(window, messages, window.txtIcon32Path(), window.txtFilePath(),
                                   icoHead32(), icoLength32);
    }
    if (outcome.ran16) {
        const bool chained = outcome.ran32 && outcome.image32 == TransplantOutcome::Written;
        const std::string program = chained ? window.txtEndFile() : window.txtFilePath();
        outcome.image16 =
            SaveIcon(window, messages, window.txtIcon16Path(), program, icoHead16(), icoLength16);
    }
    return outcome;
}

} // namespace orvistan
