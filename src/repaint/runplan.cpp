#include "repaint/runplan.h"

#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "repaint/budget.h"
#include "repaint/failure.h"
#include "repaint/pngencode.h"
#include "repaint/runs.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace orvistan::repaint {
namespace {

// The rows of a group that no desktop draws on a true-colour display, by either rule, and the
// standard sizes it lacks.
std::vector<std::size_t> undrawn(const Listing& listing, const std::vector<PlanRow>& rows,
                                 std::size_t group, std::size_t firstRow) {
    const auto& entries = listing.groups[group].entries;
    const auto candidates = pe::candidatesOf(entries);
    std::vector<bool> drawn(entries.size(), false);
    for (std::uint32_t size = 1; size <= 256; ++size) {
        if (const auto i = pe::microsoftIconChoice(candidates, size))
            drawn[*i] = true;
        if (const auto i = pe::wineIconChoice(candidates, size))
            drawn[*i] = true;
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!drawn[i] && firstRow + i < rows.size())
            out.push_back(firstRow + i);
    return out;
}

// What one group's runs share while each is planned: the sizes it has (first its own square ones,
// then those its runs gave), and its rows no desktop draws.
struct GroupLayout {
    std::set<std::uint32_t> sides;
    std::vector<std::size_t> undrawn;
};

struct RunPlan {
    Division division;
    std::map<std::size_t, Target> targets; // per row
};

// The second step: each run's images made the best ways its bytes allow, the layout given the
// sizes the group lacks when that costs the others no colours.
class RunPlanner {
public:
    RunPlanner(Run& run, std::vector<PlanRow>& rows, const storage::InputFile& original,
               Pictures& large, Pictures& small, SizedWays& sized)
        : m_run(run), m_rows(rows), m_large(large), m_small(small), m_sized(sized) {
        for (const std::size_t r : run.rows) {
            m_slots[r] = original.read(*rows[r].offset, rows[r].length);
            m_slotBytes += m_slots[r].size();
        }
    }

    RowWays& ways(std::size_t r, const Target& target) {
        if (target.changed)
            return m_sized.ways(target.side, m_slots[r],
                                servedBy(target.width, target.height, m_large, m_small), room(r));
        const auto key = std::pair{r, target.side};
        auto it = m_ways.find(key);
        if (it == m_ways.end()) {
            Pictures& pictures = servedBy(target.width, target.height, m_large, m_small);
            it = m_ways
                     .emplace(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(m_rows[r], target, m_slots[r], pictures,
                                                    room(r), m_undrawn.contains(r)))
                     .first;
        }
        return it->second;
    }

    RunPlan plan(const std::map<std::size_t, Target>& targets) {
        RunPlan out;
        out.targets = targets;
        const auto& rows = m_run.rows;
        const Ways w = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
            const Option* option = ways(rows[i], targets.at(rows[i])).option(k);
            return option ? std::optional<Way>(option->way) : std::nullopt;
        };
        const Losses losses = [&](std::size_t i, std::size_t k) {
            return ways(rows[i], targets.at(rows[i])).lossAt(k);
        };
        out.division = divide(rows.size(), w, m_run.length, m_run.alignment, losses);
        return out;
    }

    std::span<const std::uint8_t> slot(std::size_t r) { return m_slots[r]; }

    // The rows no desktop draws, before any way is asked for.
    void setUndrawn(const std::vector<std::size_t>& rows) {
        m_undrawn.insert(rows.begin(), rows.end());
    }

    // Whether the run could hold an image of this side made some way that gives up no more than
    // allowed: else a trial of the side is not worth dividing the run for.
    bool mayHold(std::size_t r, std::uint32_t side, int allowed) {
        RowWays& sized = ways(r, sizedTarget(side));
        for (std::size_t k = 0; const auto loss = sized.lossAt(k); ++k) {
            if (*loss > allowed)
                continue;
            if (const Option* option = sized.option(k); option && option->way.bytes <= m_run.length)
                return true;
        }
        return false;
    }

private:
    // What an image could likely take of the run: the others seldom shrink below half their
    // bytes. Only a guess of which ways to begin compressing hard ahead.
    std::uint64_t room(std::size_t r) {
        const std::uint64_t others = (m_slotBytes - m_slots[r].size()) / 2;
        return m_run.length > others ? m_run.length - others : 0;
    }

    Run& m_run;
    std::vector<PlanRow>& m_rows;
    Pictures& m_large;
    Pictures& m_small;
    SizedWays& m_sized;
    std::map<std::size_t, std::vector<std::uint8_t>> m_slots;
    std::uint64_t m_slotBytes = 0;
    std::map<std::pair<std::size_t, std::uint32_t>, RowWays> m_ways;
    std::set<std::size_t> m_undrawn;
};

std::string tradeText(const PlanRow& row, const Option& option) {
    const std::string image = "image " + std::to_string(row.index + 1) + " (" +
                              std::to_string(row.newWidth) + "x" + std::to_string(row.newHeight) +
                              ")";
    if (option.gaveWay)
        return image +
               ", which no desktop draws, gave way: " + std::to_string(option.encoded.colours) +
               " colours in " + std::to_string(option.way.bytes) + " bytes";
    if (option.encoded.method == Method::PngFewerColours)
        return image + " took " + std::to_string(option.encoded.colours) + " colours in " +
               std::to_string(option.way.bytes) + " bytes";
    return image + " became a PNG of " + std::to_string(option.way.bytes) + " bytes";
}

// The image of one row made in its own bytes, as they stand (an image another group shares, or
// one outside any run).
void fillInPlace(PlanRow& row, std::span<const std::uint8_t> image, Pictures& pictures) {
    row.newWidth = row.width;
    row.newHeight = row.height;
    row.newDepth = row.depth;
    row.newPng = row.png;
    if (const auto i = pictures.icoCopy(row.width, row.height, image, false)) {
        row.source = pictures.offset() + *i;
        row.making = Making::Exact;
        // Taken only at the slot's own length, so it needs just the slot's bytes.
        row.encoded = copiedImage(pictures.source(*i), row.depth);
        return;
    }
    const auto choice = pictures.choose(row.width, row.height, row.depth);
    if (!choice) {
        row.encoded = notFitting(row, "there is no picture");
        return;
    }
    row.source = pictures.offset() + choice->source;
    row.making = choice->making;
    row.encoded = encodeImage({row.width, row.height, image},
                              pictures.picture(*choice, row.width, row.height));
    if (row.encoded.fits && row.encoded.bytes.size() != image.size()) {
        const auto made = row.encoded.bytes.size();
        row.encoded = notFitting(row, "the new image took " + std::to_string(made) +
                                          " bytes instead of " + std::to_string(image.size()));
        row.encoded.needed = made;
    }
}

// One run's steps: plan its division (giving the group the sizes it lacks), make the chosen
// ways, and land them in the run's bytes, its images' data entries and its directory.
class RunStep {
public:
    RunStep(Run& run, Outcome& outcome, const Listing& listing, const storage::InputFile& original,
            Pictures& large, Pictures& small, SizedWays& sized)
        : m_run(run), m_rows(outcome.rows), m_listing(listing), m_large(large), m_small(small),
          m_planner(run, outcome.rows, original, large, small, sized) {
        m_budget.group = m_rows[run.rows.front()].group;
        m_budget.offset = run.offset;
        m_budget.length = run.length;
        m_budget.alignment = run.alignment;
        m_budget.rows = run.rows;
    }

    // The division with every image at its own kind; unless the layout is kept, images no
    // desktop draws then become the sizes the group lacks, one by one, while that costs the
    // others no colours. Ways chosen on likely lengths are made for real and the run divided
    // again with them. False when the images do not fit the run together.
    bool plan(bool keepLayout, const GroupLayout& layout) {
        std::map<std::size_t, Target> targets;
        for (const std::size_t r : m_run.rows)
            targets[r] = ownTarget(m_rows[r]);
        m_planner.setUndrawn(layout.undrawn);
        m_chosen = m_planner.plan(targets);
        if (!keepLayout && m_chosen.division.fits)
            giveLackingSizes(layout);
        settle();
        m_budget.used = m_chosen.division.used;
        return m_chosen.division.fits;
    }

    // Nothing shares the run out: each image tries its own bytes, as it stands.
    void eachInPlace(std::size_t budgetIndex, Landing& landing) {
        for (const std::size_t r : m_run.rows) {
            PlanRow& row = m_rows[r];
            fillInPlace(row, m_planner.slot(r), servedBy(row.width, row.height, m_large, m_small));
            row.budget = budgetIndex;
            if (row.fits())
                landInOwnBytes(row, landing);
        }
    }

    // The chosen ways made and landed.
    void makeAndLand(std::size_t budgetIndex, Landing& landing) {
        makeChosen();
        land(describeRows(), budgetIndex, landing);
    }

    Budget takeBudget() { return std::move(m_budget); }

private:
    void giveLackingSizes(const GroupLayout& layout) {
        std::vector<std::uint32_t> lacking;
        for (const auto side : standardSides)
            if (!layout.sides.contains(side))
                lacking.push_back(side);
        std::vector<std::size_t> spare;
        for (const std::size_t r : layout.undrawn)
            if (m_chosen.targets.contains(r))
                spare.push_back(r);
        const int allowed = std::max(1, m_chosen.division.worstLoss);
        std::size_t next = 0;
        for (const auto side : lacking) {
            if (next >= spare.size())
                break;
            if (!m_planner.mayHold(spare[next], side, allowed))
                continue;
            auto trial = m_chosen.targets;
            trial[spare[next]] = sizedTarget(side);
            RunPlan tried = m_planner.plan(trial);
            if (tried.division.fits && tried.division.worstLoss <= allowed) {
                m_chosen = std::move(tried);
                ++next;
            }
        }
    }

    RowWays& waysOf(std::size_t i) {
        return m_planner.ways(m_run.rows[i], m_chosen.targets.at(m_run.rows[i]));
    }

    void settle() {
        for (int round = 0; round < 4 && m_chosen.division.fits; ++round) {
            bool settled = false;
            for (std::size_t i = 0; i < m_run.rows.size(); ++i)
                settled = waysOf(i).settle(m_chosen.division.chosen[i]) || settled;
            if (!settled)
                break;
            m_chosen = m_planner.plan(m_chosen.targets);
        }
    }

    std::uint64_t used() const {
        std::vector<std::size_t> sizes;
        for (const auto& option : m_made)
            sizes.push_back(option.way.bytes);
        return laidOut(sizes, m_run.alignment);
    }

    bool anyLost() const {
        return std::any_of(m_made.begin(), m_made.end(),
                           [](const Option& option) { return option.way.loss > 0; });
    }

    // The images that gave up colours, the last first, take back the better ways the spare
    // bytes hold once those are compressed hard.
    void winBack() {
        std::vector<std::size_t> traded = m_chosen.division.traded;
        std::reverse(traded.begin(), traded.end());
        std::set<std::size_t> refined;
        for (const std::size_t i : traded) {
            if (!refined.insert(i).second || m_made[i].way.loss == 0)
                continue;
            RowWays& ways = waysOf(i);
            for (std::size_t k = 0; k < m_chosen.division.chosen[i]; ++k) {
                const Option* estimate = ways.option(k);
                const std::uint64_t spare = m_run.length - used();
                // Compressing hard takes off a fifth at the most.
                if (!estimate || estimate->way.bytes * 4 / 5 > m_made[i].way.bytes + spare)
                    continue;
                const auto hard = ways.harder(k);
                if (!hard)
                    continue;
                const Option kept = m_made[i];
                m_made[i] = *hard;
                if (used() <= m_run.length) {
                    m_chosen.division.chosen[i] = k;
                    break;
                }
                m_made[i] = kept;
            }
        }
    }

    // Each image in the way chosen. Some image gave up colours: the ways it gave up, compressed
    // hard, may fit after all; failing that, every PNG compressed hard leaves more bytes to win
    // them back with.
    void makeChosen() {
        for (std::size_t i = 0; i < m_run.rows.size(); ++i)
            m_made.push_back(*waysOf(i).option(m_chosen.division.chosen[i]));
        if (anyLost())
            winBack();
        if (anyLost()) {
            for (std::size_t i = 0; i < m_made.size(); ++i)
                if (m_made[i].png)
                    if (auto hard = waysOf(i).harder(m_chosen.division.chosen[i]))
                        m_made[i] = std::move(*hard);
            winBack();
        }
        if (!anyLost())
            giveBack();
    }

    // Made for real, the images may leave bytes over that the division, on estimates, did not
    // see: once no image gives up colours, those that no desktop draws and gave way take back
    // the best of their ways that fit, the last to give way first.
    void giveBack() {
        std::vector<std::size_t> traded = m_chosen.division.traded;
        std::reverse(traded.begin(), traded.end());
        std::set<std::size_t> done;
        for (const std::size_t i : traded) {
            if (!done.insert(i).second || !m_made[i].gaveWay)
                continue;
            RowWays& ways = waysOf(i);
            for (std::size_t k = 0; k < m_chosen.division.chosen[i]; ++k) {
                const Option* better = ways.option(k);
                if (!better || better->optimistic || better->way.loss > 0)
                    continue;
                if (used() - m_made[i].way.bytes + better->way.bytes <= m_run.length) {
                    m_made[i] = *better;
                    m_chosen.division.chosen[i] = k;
                    break;
                }
            }
        }
    }

    // What became of each image and where its picture came from; true when every image fits
    // its own bytes as it is, so that nothing moves.
    bool describeRows() {
        bool inPlace = true;
        for (std::size_t i = 0; i < m_run.rows.size(); ++i) {
            PlanRow& row = m_rows[m_run.rows[i]];
            const Target& target = m_chosen.targets.at(m_run.rows[i]);
            RowWays& ways = waysOf(i);
            Option& option = m_made[i];
            row.newWidth = target.width;
            row.newHeight = target.height;
            row.newDepth = target.depth;
            // A copied image is the kind its own bytes are; a made one is a PNG when made as one.
            row.newPng = option.encoded.method == Method::Copied
                             ? pe::startsAsPng(option.encoded.bytes)
                             : option.png.has_value();
            row.resized = target.changed;
            const Pictures& pictures = servedBy(target.width, target.height, m_large, m_small);
            if (const auto choice = ways.choice();
                choice && option.encoded.method != Method::Copied) {
                row.source = pictures.offset() + choice->source;
                row.making = choice->making;
            } else if (const auto copied = ways.copiedSource()) {
                row.source = pictures.offset() + *copied;
                row.making = Making::Exact;
            }
            if (target.changed || row.newPng != row.png)
                inPlace = false;
            else if (option.png) {
                if (auto padded = paddedPng(*option.png, row.length))
                    option.encoded.bytes = std::move(*padded);
                else
                    inPlace = false;
            } else if (option.encoded.bytes.size() != row.length) {
                inPlace = false;
            }
        }
        if (!inPlace)
            for (auto& option : m_made)
                if (option.png)
                    option.encoded.bytes = option.png->bytes();
        return inPlace;
    }

    // The patches: each image in its own bytes, or the run written anew with each image's data
    // entry and directory entry.
    void land(bool inPlace, std::size_t budgetIndex, Landing& landing) {
        account(inPlace);
        if (m_budget.used > m_run.length) {
            // Made with care, the images came out longer than their estimates: kept as they are.
            for (const std::size_t r : m_run.rows) {
                PlanRow& row = m_rows[r];
                row.encoded =
                    notFitting(row, "the images of its run need " + std::to_string(m_budget.used) +
                                        " bytes of " + std::to_string(m_run.length));
                row.budget = budgetIndex;
            }
            return;
        }
        for (std::size_t i = 0; i < m_made.size(); ++i) {
            PlanRow& row = m_rows[m_run.rows[i]];
            row.encoded = std::move(m_made[i].encoded);
            row.budget = budgetIndex;
        }
        if (!inPlace) {
            landDivided(m_run, m_rows, m_listing, landing);
            return;
        }
        for (const std::size_t r : m_run.rows)
            landInOwnBytes(m_rows[r], landing);
    }

    // The run's bytes the made images take, and what was given up for them to fit.
    void account(bool inPlace) {
        std::vector<std::size_t> sizes;
        for (const auto& option : m_made)
            sizes.push_back(option.encoded.bytes.size());
        m_budget.used = laidOut(sizes, m_run.alignment);
        m_budget.divided = !inPlace;
        std::set<std::size_t> told;
        for (const std::size_t i : m_chosen.division.traded)
            if (told.insert(i).second && m_chosen.division.chosen[i] > 0)
                m_budget.trades.push_back(tradeText(m_rows[m_run.rows[i]], m_made[i]));
    }

    Run& m_run;
    std::vector<PlanRow>& m_rows;
    const Listing& m_listing;
    Pictures& m_large;
    Pictures& m_small;
    RunPlanner m_planner;
    RunPlan m_chosen;
    std::vector<Option> m_made;
    Budget m_budget;
};

// The first row of each chosen group, to find a group's rows from its entries.
std::map<std::size_t, std::size_t> firstRows(const Listing& listing, std::size_t rows) {
    std::map<std::size_t, std::size_t> firstRow;
    for (std::size_t r = 0; r < rows; ++r)
        firstRow.try_emplace(listing.rowGroup[r], r);
    return firstRow;
}

// Every run planned, its images made and landed, one run after another: a size one run gave its
// group is one the group's later runs no longer lack.
void planRuns(const Request& request, std::vector<Run>& runs, const Listing& listing,
              Outcome& outcome, const storage::InputFile& original, Pictures& large,
              Pictures& small, Landing& landing) {
    const auto firstRow = firstRows(listing, outcome.rows.size());
    std::map<std::size_t, GroupLayout> layouts;
    SizedWays sized;
    for (auto& run : runs) {
        auto [it, first] = layouts.try_emplace(run.group);
        GroupLayout& layout = it->second;
        if (first) {
            for (const auto& entry : listing.groups[run.group].entries)
                if (entry.width == entry.height)
                    layout.sides.insert(pe::storedSide(entry.width));
            layout.undrawn = undrawn(listing, outcome.rows, run.group, firstRow.at(run.group));
        }
        RunStep step(run, outcome, listing, original, large, small, sized);
        const std::size_t budgetIndex = outcome.budgets.size();
        if (step.plan(request.keepLayout, layout))
            step.makeAndLand(budgetIndex, landing);
        else
            step.eachInPlace(budgetIndex, landing);
        outcome.budgets.push_back(step.takeBudget());
        for (const std::size_t r : run.rows)
            if (outcome.rows[r].resized && outcome.rows[r].fits())
                layout.sides.insert(outcome.rows[r].newWidth);
    }
}

// The images outside any run, each made in its own bytes as they stand.
void makeOutsideRuns(const std::vector<Run>& runs, const Listing& listing, Outcome& outcome,
                     const storage::InputFile& original, Pictures& large, Pictures& small,
                     Landing& landing) {
    std::set<std::size_t> inRun;
    for (const auto& run : runs)
        inRun.insert(run.rows.begin(), run.rows.end());
    for (const std::size_t r : listing.toMake) {
        if (inRun.contains(r))
            continue;
        PlanRow& row = outcome.rows[r];
        fillInPlace(row, original.read(*row.offset, row.length),
                    servedBy(row.width, row.height, large, small));
        if (row.fits())
            landInOwnBytes(row, landing);
    }
}

// A row whose image another row holds (two groups sharing it) shows what that image became;
// its bytes are written once, by the other row.
void followShared(std::vector<PlanRow>& rows) {
    for (auto& row : rows) {
        if (!row.sameAs)
            continue;
        const PlanRow& first = rows[*row.sameAs];
        row.width = first.width;
        row.height = first.height;
        row.depth = first.depth;
        row.png = first.png;
        row.newWidth = first.newWidth;
        row.newHeight = first.newHeight;
        row.newDepth = first.newDepth;
        row.newPng = first.newPng;
        row.newOffset = first.newOffset;
        row.newLength = first.newLength;
        row.source = first.source;
        row.making = first.making;
        row.encoded = first.encoded;
        row.encoded.bytes.clear();
    }
}

} // namespace

void planAndEncode(const Request& request, const Listing& listing, Outcome& outcome,
                   const storage::InputFile& original, Pictures& large, Pictures& small,
                   Landing& landing) {
    auto runs = findRuns(listing, outcome.rows, original);
    planRuns(request, runs, listing, outcome, original, large, small, landing);
    makeOutsideRuns(runs, listing, outcome, original, large, small, landing);
    followShared(outcome.rows);
}

} // namespace orvistan::repaint
