#include "analysis/autolabels.h"

#include "analysis/scanreport.h"

namespace orvistan::analysis {

AutoLabels chooseAutoLabels(const storage::InputFile& program, bool want32, bool want16) {
    AutoLabels out;
    // The choice looks at the first and the last match only.
    const auto report = scanProgram(program, 1);
    for (std::size_t k = 0; k < 2; ++k) {
        if (!(k == 0 ? want32 : want16))
            continue;
        const auto choice = chooseAutomatically(report, k);
        if (choice.choice == pe::BlockChoice::None) {
            out.refusal = NoChoice{k, choice.reason};
            return out;
        }
        KindChoice chosen{k, std::string(labelFor(choice.choice)),
                          choice.choice == pe::BlockChoice::First, choice.reason, true};
        const auto& hits = report.kinds[k].hits;
        chosen.shown = (chosen.first ? hits.front() : hits.back()).location.shown;
        out.labels[k] = chosen.label;
        out.chosen.push_back(std::move(chosen));
    }
    return out;
}

} // namespace orvistan::analysis
