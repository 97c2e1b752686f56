#include "transplant/transplant.h"

#include <algorithm>
#include <new>

namespace orvistan::transplant {
namespace {

// Kind and both dimensions must match, so a bitmap of the right size is refused too.
bool slotHolds(const SlotState& slot, int pixels) {
    return slot.kind == PictureKind::Icon && slot.widthPixels == pixels &&
           slot.heightPixels == pixels;
}

StepOutcome refused(TransplantMessage message) {
    StepOutcome outcome;
    outcome.status = StepStatus::Refused;
    outcome.message = message;
    return outcome;
}

} // namespace

std::uint64_t GetOffSet(const storage::ProgramView& sData, std::string_view sLanguage,
                        std::span<const std::uint8_t> icoHeader) {
    // Only the search the label asks for runs: on a large program the other one may have to
    // cross the whole file for nothing.
    std::optional<std::uint64_t> found;
    switch (choiceFor(sLanguage)) {
    case BlockChoice::First:
        found = sData.findFirst(icoHeader);
        break;
    case BlockChoice::Last:
        found = sData.findLast(icoHeader);
        break;
    case BlockChoice::None:
        break;
    }
    // Shifting by one keeps 0 free for "not found": a match at offset 0 is returned as 1.
    return found ? *found + 1 : 0;
}

std::optional<TransplantMessage> checkInputs(const WriteRequest& request,
                                             const std::string& sFilename,
                                             const std::string& nFilename) {
    if (!slotHolds(request.kinds[0].slot, 32))
        return TransplantMessage::Slot32;
    if (!slotHolds(request.kinds[1].slot, 16))
        return TransplantMessage::Slot16;
    if (request.program.empty() || nFilename.empty() || sFilename.empty() || request.result.empty())
        return TransplantMessage::Paths;
    return std::nullopt;
}

// icoDataHead serves both searches, but the label steers only the one in the program; in the icon
// file the first match is taken.
BlockPlan planBlock(const storage::ProgramView& program, std::string_view sLanguage,
                    const std::string& sFilename, std::span<const std::uint8_t> icoDataHead,
                    std::int32_t headLen) {
    BlockPlan plan;
    const std::uint64_t p = GetOffSet(program, sLanguage, icoDataHead);
    // Returning here leaves the icon file unopened. This also covers a label that chooses no
    // block, since GetOffSet gives 0 for it.
    if (p == 0) {
        plan.refused = TransplantMessage::Program;
        return plan;
    }
    // A missing icon file reads as empty, so its search fails like any file without the image.
    const auto icon = storage::InputFile::openOrEmpty(sFilename);
    const auto s = icon.exists() ? icon.findFirst(icoDataHead) : std::nullopt;
    if (!s) {
        plan.refused = TransplantMessage::Icon;
        return plan;
    }
    // A block cut short by the end of the icon file is padded with zeros; one that runs past the
    // end of the program makes the result longer.
    const auto length = static_cast<std::size_t>(headLen);
    // Back from a position counted from 1 to an offset counted from 0.
    plan.patch.offset = p - 1;
    plan.patch.bytes = icon.read(*s, length);
    // Must be taken before the resize, which hides how much was really read: a file holding 700
    // bytes of a 744-byte block leaves 700 here and 44 zeros in the patch.
    plan.iconHeld = plan.patch.bytes.size();
    plan.patch.bytes.resize(length, 0);
    return plan;
}

// Relies on planBlock having padded the patch to full length, so the patch's size is what was
// needed and iconHeld what was there. Equal values add nothing.
void noteShortIcon(const BlockPlan& plan, StepOutcome& outcome) {
    if (plan.iconHeld < plan.patch.bytes.size())
        outcome.shortIcons.push_back({plan.iconHeld, plan.patch.bytes.size()});
}

StepOutcome fileFailure(const std::exception& error) {
    StepOutcome outcome;
    outcome.status = StepStatus::FileFailed;
    outcome.failure = error.what();
    return outcome;
}

StepOutcome otherFailure(const std::string& program, const std::exception& error) {
    StepOutcome outcome;
    outcome.status = StepStatus::Failed;
    // guarded passes every other standard exception as its base type, so the cast is what tells
    // exhausted memory from the rest.
    const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
    outcome.failure = "Cannot change " + program + ":\n" +
                      (memory ? std::string("Not enough memory.") : std::string(error.what()));
    return outcome;
}

bool landChanges(const storage::ProgramView& view, const std::string& result,
                 const integrity::IntegrityRequest& integrity, StepOutcome& outcome) {
    const storage::InputFile& program = view.file();
    auto patches = view.patches();
    outcome.integrity = integrity::completeIntegrity(program, view.size(), patches, integrity);
    if (integrity.fixPeChecksum && outcome.integrity.notPe)
        return false;
    outcome.replaceNotes =
        storage::replaceFile({&program, result, view.size(), std::move(patches)}).notes;
    outcome.status = StepStatus::Written;
    outcome.result = result;
    outcome.grownBy = view.size() - program.size();
    return true;
}

StepOutcome SaveIcon(const WriteRequest& request, const std::string& sFilename,
                     const std::string& nFilename, const ByteString& icoDataHead,
                     std::int32_t headLen, bool programIsEmpty) {
    if (const auto message = checkInputs(request, sFilename, nFilename))
        return refused(*message);
    const std::string& resultPath = request.result;
    return guarded(nFilename, [&] {
        const auto program = programIsEmpty ? storage::InputFile::openOrEmpty({})
                                            : storage::InputFile::openOrEmpty(nFilename);
        storage::ProgramView view(program);
        auto plan = planBlock(view, request.label, sFilename, icoDataHead, headLen);
        if (plan.refused)
            return refused(*plan.refused);

        StepOutcome outcome;
        outcome.offsets.push_back(plan.patch.offset);
        noteShortIcon(plan, outcome);
        view.apply(std::move(plan.patch));
        (void)landChanges(view, resultPath, {}, outcome); // no CheckSum asked: it always lands
        return outcome;
    });
}

} // namespace orvistan::transplant
