#include "transplant/writecommand.h"

#include "pe/iconkind.h"
#include "storage/programview.h"
#include "transplant/transplant.h"
#include "transplant/writeprogram.h"

#include <algorithm>
#include <optional>

namespace orvistan {
namespace {

StepOutcome refusedWith(TransplantMessage message) {
    StepOutcome outcome;
    outcome.status = StepStatus::Refused;
    outcome.message = message;
    return outcome;
}

struct Step {
    const pe::IconKind& kind;
    const std::string& icon;
};

} // namespace

bool WriteOutcome::succeeded() const {
    return !steps.empty() &&
           std::all_of(steps.begin(), steps.end(), [](const auto& s) { return s.written(); });
}

WriteOutcome WriteFile(const WindowValues& window) {
    const auto& kinds = pe::iconKinds();
    std::vector<Step> steps;
    if (window.chkReplace[0])
        steps.push_back({kinds[0], window.txtIcon32Path});
    if (window.chkReplace[1])
        steps.push_back({kinds[1], window.txtIcon16Path});

    WriteOutcome outcome;
    // Opened by the first step that gets past its tests, so a bad path is reported before the
    // program is touched.
    std::optional<storage::InputFile> program;
    std::optional<storage::ProgramView> view;
    StepOutcome done;
    std::vector<std::size_t> planned; // the steps whose image is in view, in order
    // A step after one that wrote nothing finds no program at the result (as on a new result
    // path): its own tests, else "Invalid program file.".
    const auto afterNothing = [&](const Step& step) {
        return refusedWith(
            checkInputs(window, step.icon, window.txtEndFile).value_or(TransplantMessage::Program));
    };
    for (const Step& step : steps) {
        if (!outcome.steps.empty() && planned.size() < outcome.steps.size()) {
            outcome.steps.push_back(afterNothing(step));
            continue;
        }
        // The 16x16 step after the 32x32 one works on the result as that step leaves it, so it is
        // named after the result.
        const std::string& name = planned.empty() ? window.txtFilePath : window.txtEndFile;
        if (const auto message = checkInputs(window, step.icon, name)) {
            outcome.steps.push_back(refusedWith(*message));
            continue;
        }
        outcome.steps.push_back(guarded(name, [&] {
            if (!view) {
                program.emplace(storage::InputFile::openOrEmpty(window.txtFilePath));
                view.emplace(*program);
            }
            if (const auto message =
                    planKind(*view, step.kind, window.cmbLanguage, step.icon, done))
                return refusedWith(*message);
            StepOutcome planning;
            planning.status = StepStatus::Written;
            return planning;
        }));
        if (outcome.steps.back().written())
            planned.push_back(outcome.steps.size() - 1);
    }
    if (planned.empty())
        return outcome;

    // Every image that passed lands with one replace: a kill or a failure leaves the old result
    // or the whole new one, never half of the command.
    StepOutcome landed = guarded(window.txtFilePath, [&] {
        (void)landChanges(*view, window.txtEndFile, {}, done); // no CheckSum asked: it lands
        return done;
    });
    if (!landed.written()) {
        outcome.steps[planned.front()] = std::move(landed);
        for (std::size_t i = planned.front() + 1; i < steps.size(); ++i)
            outcome.steps[i] = afterNothing(steps[i]);
        return outcome;
    }
    // Each step holds where its own image went; the last one also what the replace noted.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        StepOutcome& step = outcome.steps[planned[i]];
        if (i + 1 == planned.size()) {
            step = landed;
        } else {
            step.result = landed.result;
        }
        step.offsets = {landed.offsets[i]};
    }
    return outcome;
}

} // namespace orvistan
