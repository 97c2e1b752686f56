#include "transplant/writeprogram.h"

#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "transplant/iconkind.h"
#include "transplant/picturekind.h"
#include "transplant/programview.h"
#include "transplant/transplant.h"

namespace orvistan {
namespace {

// The CheckSum field can only be set in a file whose PE headers can be read.
bool hasPeHeaders(const storage::InputFile& file) {
    if (!file.exists())
        return false;
    pe::InputFileSource source(file);
    return pe::readPeHeaders(source).ok();
}

} // namespace

ProgramWriteOutcome writeProgram(const storage::InputFile& original, const ProgramWrite& request) {
    ProgramWriteOutcome outcome;
    // The slots hold what the icon files load as; an unreadable picture leaves the window's
    // starting icon in place.
    WindowValues window;
    window.txtFilePath = request.original;
    window.txtEndFile = request.result;
    if (request.icon32)
        window.picIcon32.kind = slotAfterLoading(PictureKind::Icon, *request.icon32);
    if (request.icon16)
        window.picIcon16.kind = slotAfterLoading(PictureKind::Icon, *request.icon16);

    const std::array<const std::optional<std::string>*, 2> icons = {&request.icon32,
                                                                    &request.icon16};
    const auto& kinds = iconKinds();

    ProgramView view(original);
    StepOutcome done;
    done.status = StepStatus::Written;
    done.result = request.result;
    auto step = guarded(request.original, [&] {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            if (!icons[k]->has_value())
                continue;
            const std::string& iconPath = **icons[k];
            StepOutcome refused;
            if (const auto message = checkInputs(window, iconPath, request.original)) {
                refused.message = *message;
                outcome.refusals.push_back(refused);
                continue;
            }
            auto plan = planBlock(view, request.labels[k], iconPath, kinds[k].signature,
                                  static_cast<std::int32_t>(kinds[k].length));
            if (plan.refused) {
                refused.message = *plan.refused;
                outcome.refusals.push_back(refused);
                continue;
            }
            done.offsets.push_back(plan.patch.offset);
            done.iconShortBy += plan.iconShortBy;
            view.apply(std::move(plan.patch));
        }
        if (!outcome.refusals.empty())
            return done;
        if (request.fixChecksum && !hasPeHeaders(original)) {
            outcome.notPe = true;
            return done;
        }
        done.grownBy = view.size() - original.size();
        auto patches = view.patches();
        const storage::InputFile* source = original.exists() ? &original : nullptr;
        if (source != nullptr)
            done.integrity =
                analysis::completeIntegrity(original, view.size(), patches, {request.fixChecksum});
        done.replaceNotes =
            storage::replaceFile({source, request.result, view.size(), std::move(patches)}).notes;
        return done;
    });
    if (!step.written()) {
        outcome.refusals.clear();
        outcome.refusals.push_back(step);
    } else if (outcome.refusals.empty() && !outcome.notPe) {
        outcome.written = std::move(step);
    }
    return outcome;
}

ProgramWriteOutcome writeProgram(const ProgramWrite& request) {
    const auto failed = [](StepOutcome step) {
        ProgramWriteOutcome outcome;
        outcome.refusals.push_back(std::move(step));
        return outcome;
    };
    try {
        const auto original = storage::InputFile::openOrEmpty(request.original);
        return writeProgram(original, request);
    } catch (const FileError& error) {
        return failed(fileFailure(error));
    } catch (const std::exception& error) {
        return failed(otherFailure(request.original, error));
    }
}

} // namespace orvistan
