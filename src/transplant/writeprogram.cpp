#include "transplant/writeprogram.h"

#include "pe/iconkind.h"
#include "transplant/picturekind.h"
#include "transplant/transplant.h"

namespace orvistan {

std::optional<TransplantMessage> planKind(storage::ProgramView& view, const pe::IconKind& kind,
                                          const std::string& label, const std::string& iconPath,
                                          StepOutcome& done) {
    auto plan =
        planBlock(view, label, iconPath, kind.signature, static_cast<std::int32_t>(kind.length));
    if (plan.refused)
        return plan.refused;
    done.offsets.push_back(plan.patch.offset);
    noteShortIcon(plan, done);
    view.apply(std::move(plan.patch));
    return std::nullopt;
}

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
    const auto& kinds = pe::iconKinds();

    storage::ProgramView view(original);
    StepOutcome done;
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
            if (const auto message = planKind(view, kinds[k], request.labels[k], iconPath, done)) {
                refused.message = *message;
                outcome.refusals.push_back(refused);
            }
        }
        if (outcome.refusals.empty() &&
            !landChanges(view, request.result, {request.fixChecksum}, done))
            outcome.notPe = true;
        return done;
    });
    if (step.status == StepStatus::FileFailed || step.status == StepStatus::Failed)
        outcome.refusals = {std::move(step)};
    else if (step.written())
        outcome.written = std::move(step);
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
