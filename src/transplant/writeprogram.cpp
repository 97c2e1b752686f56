#include "transplant/writeprogram.h"

#include "pe/iconkind.h"
#include "transplant/picturekind.h"
#include "transplant/transplant.h"

namespace orvistan::transplant {

namespace {

// The request the tests read: each icon file's picture judged as a slot would hold it, an
// unreadable one leaving the slot's starting icon in place.
WriteRequest checkedRequest(const ProgramWrite& request) {
    WriteRequest checked;
    checked.program = request.original;
    checked.result = request.result;
    const std::array<const std::optional<std::string>*, 2> icons = {&request.icon32,
                                                                    &request.icon16};
    for (std::size_t k = 0; k < icons.size(); ++k) {
        KindRequest& kind = checked.kinds[k];
        kind.replace = icons[k]->has_value();
        if (!kind.replace)
            continue;
        kind.iconPath = **icons[k];
        kind.slot.kind = slotAfterLoading(PictureKind::Icon, kind.iconPath);
    }
    return checked;
}

} // namespace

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
    const WriteRequest checked = checkedRequest(request);
    const auto& kinds = pe::iconKinds();

    storage::ProgramView view(original);
    StepOutcome done;
    auto step = guarded(request.original, [&] {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            if (!checked.kinds[k].replace)
                continue;
            const std::string& iconPath = checked.kinds[k].iconPath;
            StepOutcome refused;
            if (const auto message = checkInputs(checked, iconPath, request.original)) {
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

} // namespace orvistan::transplant
