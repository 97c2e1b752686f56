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
        const auto& kind = pe::iconKinds()[k];
        const auto choice = chooseAutomatically(report, k);
        if (choice.choice == pe::BlockChoice::None) {
            out.refusal = "--last-operation auto cannot choose for the " + std::string(kind.name) +
                          " image of " + program.path().string() + ": " + choice.reason +
                          "; give a last operation by name";
            return out;
        }
        const auto label = std::string(labelFor(choice.choice));
        const bool first = choice.choice == pe::BlockChoice::First;
        out.reasons.push_back("--last-operation auto: " + std::string(kind.name) + " uses \"" +
                              label + "\" (the " + (first ? "first" : "last") +
                              " match): " + choice.reason);
        const auto& hits = report.kinds[k].hits;
        if (!(first ? hits.front() : hits.back()).location.shown)
            out.reasons.push_back("warning: the desktop shows another " + std::string(kind.name) +
                                  " image of its icon group, so the new one will not be seen "
                                  "there");
        out.labels[k] = label;
    }
    return out;
}

} // namespace orvistan::analysis
