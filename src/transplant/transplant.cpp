#include "transplant/transplant.h"

#include "storage/modfileaccess.h"
#include "transplant/search.h"

#include <algorithm>

namespace orvistan {
namespace {

bool slotHolds(const SlotState& slot, int pixels, int twipsX, int twipsY) {
    return slot.kind == PictureKind::Icon && slot.widthTwips == pixels * twipsX &&
           slot.heightTwips == pixels * twipsY;
}

TransplantOutcome refuse(MessageSink& messages, TransplantMessage message) {
    messages.messageBox(std::string(messageText(message)), vbCritical, applicationTitle);
    return TransplantOutcome::Refused;
}

} // namespace

BlockChoice choiceFor(std::string_view sLanguage) {
    if (sLanguage == "ASPack" || sLanguage == "Assembly" || sLanguage == "C++" ||
        sLanguage == "NeoLite")
        return BlockChoice::First;
    if (sLanguage == "Delphi" || sLanguage == "Visual Basic")
        return BlockChoice::Last;
    return BlockChoice::None;
}

std::size_t GetOffSet(const ByteString& sData, std::string_view sLanguage,
                      const ByteString& icoHeader) {
    // Only the search the label asks for runs: on a large program the other one may have to
    // cross the whole file for nothing.
    switch (choiceFor(sLanguage)) {
    case BlockChoice::First:
        return findFirst(sData, icoHeader);
    case BlockChoice::Last:
        return findLast(sData, icoHeader);
    case BlockChoice::None:
        break;
    }
    return 0;
}

TransplantOutcome SaveIcon(const WindowState& window, MessageSink& messages,
                           const std::string& sFilename, const std::string& nFilename,
                           const ByteString& icoDataHead, std::int32_t headLen) {
    const int twipsX = window.twipsPerPixelX();
    const int twipsY = window.twipsPerPixelY();
    if (!slotHolds(window.picIcon32(), 32, twipsX, twipsY))
        return refuse(messages, TransplantMessage::Slot32);
    if (!slotHolds(window.picIcon16(), 16, twipsX, twipsY))
        return refuse(messages, TransplantMessage::Slot16);
    // The paths this transplant really uses: the program it reads, its own icon file, the result.
    const std::string resultPath = window.txtEndFile();
    if (nFilename.empty() || sFilename.empty() || resultPath.empty())
        return refuse(messages, TransplantMessage::Paths);

    try {
        ByteString program = modFileAccess::ReadWholeFile(nFilename);
        const std::size_t p = GetOffSet(program, window.cmbLanguage(), icoDataHead);
        if (p == 0)
            return refuse(messages, TransplantMessage::Program);

        // Read only after the program was searched, so a bad program is reported first.
        const ByteString icon = modFileAccess::ReadWholeFile(sFilename);
        const std::size_t s = findFirst(icon, icoDataHead);
        if (s == 0)
            return refuse(messages, TransplantMessage::Icon);

        // The block is spliced into the program's own buffer: no second copy of a large program.
        // A block cut short by the end of the icon file is padded with zeros; one that runs past
        // the end of the program makes the result longer.
        const auto length = static_cast<std::size_t>(headLen);
        const std::size_t available = std::min(length, icon.size() - (s - 1));
        const std::size_t at = p - 1;
        if (program.size() < at + length)
            program.resize(at + length);
        const auto from = icon.begin() + static_cast<std::ptrdiff_t>(s - 1);
        const auto into = program.begin() + static_cast<std::ptrdiff_t>(at);
        std::copy(from, from + static_cast<std::ptrdiff_t>(available), into);
        std::fill(into + static_cast<std::ptrdiff_t>(available),
                  into + static_cast<std::ptrdiff_t>(length), std::uint8_t{0});

        modFileAccess::WriteWholeFile(resultPath, program);
        return TransplantOutcome::Written;
    } catch (const FileError& error) {
        messages.messageBox(error.what(), vbCritical, applicationTitle);
        return TransplantOutcome::FileFailed;
    }
}

} // namespace orvistan
