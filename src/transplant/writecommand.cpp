#include "transplant/writecommand.h"

#include "pe/iconkind.h"
#include "storage/programview.h"
#include "transplant/transplant.h"
#include "transplant/writeprogram.h"

#include <algorithm>
#include <optional>

namespace orvistan::transplant {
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

// The transplants of one Write File: each checked, then planned into one view of the program,
// which lands once at the end.
class WritePass {
public:
    explicit WritePass(const WriteRequest& request) : m_request(request) {
        const auto& kinds = pe::iconKinds();
        for (std::size_t k = 0; k < kinds.size(); ++k)
            if (request.kinds[k].replace)
                m_steps.push_back({kinds[k], request.kinds[k].iconPath});
    }

    // Checks each step and puts its image into the view, in order; a step that fails is
    // recorded and leaves the view as it was.
    void plan(WriteOutcome& outcome) {
        for (const Step& step : m_steps) {
            if (!outcome.steps.empty() && m_planned.size() < outcome.steps.size()) {
                outcome.steps.push_back(afterNothing(step));
                continue;
            }
            outcome.steps.push_back(planStep(step));
            if (outcome.steps.back().written())
                m_planned.push_back(outcome.steps.size() - 1);
        }
    }

    [[nodiscard]] bool planned() const { return !m_planned.empty(); }

    // Every image that passed lands with one replace: a kill or a failure leaves the old result
    // or the whole new one, never half of the command.
    void land(WriteOutcome& outcome) {
        StepOutcome landed = guarded(m_request.program, [&] {
            (void)landChanges(*m_view, m_request.result, {}, m_done); // no CheckSum asked: it lands
            return m_done;
        });
        if (!landed.written()) {
            outcome.steps[m_planned.front()] = std::move(landed);
            for (std::size_t i = m_planned.front() + 1; i < m_steps.size(); ++i)
                outcome.steps[i] = afterNothing(m_steps[i]);
            return;
        }
        // Each step holds where its own image went; the last one also what the replace noted.
        for (std::size_t i = 0; i < m_planned.size(); ++i) {
            StepOutcome& step = outcome.steps[m_planned[i]];
            if (i + 1 == m_planned.size()) {
                step = landed;
            } else {
                step.result = landed.result;
            }
            step.offsets = {landed.offsets[i]};
        }
    }

private:
    // A step after one that wrote nothing finds no program at the result (as on a new result
    // path): its own tests, else "Invalid program file.".
    [[nodiscard]] StepOutcome afterNothing(const Step& step) const {
        return refusedWith(checkInputs(m_request, step.icon, m_request.result)
                               .value_or(TransplantMessage::Program));
    }

    [[nodiscard]] StepOutcome planStep(const Step& step) {
        // The 16x16 step after the 32x32 one works on the result as that step leaves it, so it is
        // named after the result.
        const std::string& name = m_planned.empty() ? m_request.program : m_request.result;
        if (const auto message = checkInputs(m_request, step.icon, name))
            return refusedWith(*message);
        return guarded(name, [&] {
            // Opened by the first step that gets past its tests, so a bad path is reported before
            // the program is touched.
            if (!m_view) {
                m_program.emplace(storage::InputFile::openOrEmpty(m_request.program));
                m_view.emplace(*m_program);
            }
            if (const auto message =
                    planKind(*m_view, step.kind, m_request.label, step.icon, m_done))
                return refusedWith(*message);
            StepOutcome planning;
            planning.status = StepStatus::Written;
            return planning;
        });
    }

    const WriteRequest& m_request;
    std::vector<Step> m_steps;
    std::optional<storage::InputFile> m_program;
    std::optional<storage::ProgramView> m_view;
    StepOutcome m_done;
    std::vector<std::size_t> m_planned; // the steps whose image is in the view, in order
};

} // namespace

bool WriteOutcome::succeeded() const {
    return !steps.empty() &&
           std::all_of(steps.begin(), steps.end(), [](const auto& s) { return s.written(); });
}

WriteOutcome WriteFile(const WriteRequest& request) {
    WriteOutcome outcome;
    WritePass pass(request);
    pass.plan(outcome);
    if (pass.planned())
        pass.land(outcome);
    return outcome;
}

} // namespace orvistan::transplant
