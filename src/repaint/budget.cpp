#include "repaint/budget.h"

#include <algorithm>
#include <map>

namespace orvistan::repaint {

std::uint64_t laidOut(const std::vector<std::size_t>& sizes, std::uint32_t alignment) {
    const std::uint64_t a = alignment == 0 ? 1 : alignment;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0)
            at = (at + a - 1) / a * a;
        at += sizes[i];
    }
    return at;
}

Division divide(std::size_t images, const Ways& ways, std::uint64_t runLength,
                std::uint32_t alignment, const Losses& losses) {
    Division out;
    std::map<std::pair<std::size_t, std::size_t>, std::optional<Way>> known;
    const auto way = [&](std::size_t i, std::size_t k) -> const std::optional<Way>& {
        auto it = known.find({i, k});
        if (it == known.end())
            it = known.emplace(std::pair{i, k}, ways(i, k)).first;
        return it->second;
    };
    std::vector<std::size_t> sizes(images);
    out.chosen.assign(images, 0);
    for (std::size_t i = 0; i < images; ++i) {
        const auto& first = way(i, 0);
        if (!first)
            return out;
        sizes[i] = first->bytes;
        out.worstLoss = std::max(out.worstLoss, first->loss);
    }
    // Each image's next way shorter than its present one, once asked.
    const auto nextShorter = [&](std::size_t i) -> std::optional<std::size_t> {
        for (std::size_t k = out.chosen[i] + 1;; ++k) {
            const auto& w = way(i, k);
            if (!w)
                return std::nullopt;
            if (w->bytes < sizes[i])
                return k;
        }
    };
    while ((out.used = laidOut(sizes, alignment)) > runLength) {
        std::optional<std::size_t> pick, pickK;
        for (std::size_t i = 0; i < images; ++i) {
            // Every later way of this image gives up at least what the next one does: when that
            // is more than the pick's, none of them can be picked.
            if (pick && losses && !known.contains({i, out.chosen[i] + 1}))
                if (const auto next = losses(i, out.chosen[i] + 1);
                    next && *next > way(*pick, *pickK)->loss)
                    continue;
            const auto k = nextShorter(i);
            if (!k)
                continue;
            const Way& w = *way(i, *k);
            if (!pick) {
                pick = i;
                pickK = k;
                continue;
            }
            const Way& best = *way(*pick, *pickK);
            const std::size_t saves = sizes[i] - w.bytes, bestSaves = sizes[*pick] - best.bytes;
            if (w.loss < best.loss || (w.loss == best.loss && saves > bestSaves)) {
                pick = i;
                pickK = k;
            }
        }
        if (!pick)
            return out;
        out.chosen[*pick] = *pickK;
        const Way& w = *way(*pick, *pickK);
        sizes[*pick] = w.bytes;
        out.worstLoss = std::max(out.worstLoss, w.loss);
        out.traded.push_back(*pick);
    }
    // The last step may have saved more than was short: the images that stepped down, the
    // latest first, take back the best ways the bytes left over hold. Those that gave up colours
    // come first; the others (a bitmap become a PNG, an image no desktop draws cut short) only
    // once no image is left giving up colours, so that bytes never stay with them while one does.
    const auto worst = [&] {
        int loss = 0;
        for (std::size_t i = 0; i < images; ++i)
            loss = std::max(loss, way(i, out.chosen[i])->loss);
        return loss;
    };
    for (const bool lossy : {true, false}) {
        if (!lossy && worst() > 0)
            break;
        for (auto it = out.traded.rbegin(); it != out.traded.rend(); ++it) {
            const std::size_t i = *it;
            if ((way(i, out.chosen[i])->loss > 0) != lossy)
                continue;
            for (std::size_t k = 0; k < out.chosen[i]; ++k) {
                const auto& w = way(i, k);
                if (!w)
                    continue;
                const std::size_t kept = sizes[i];
                sizes[i] = w->bytes;
                if (const auto used = laidOut(sizes, alignment); used <= runLength) {
                    out.chosen[i] = k;
                    out.used = used;
                    break;
                }
                sizes[i] = kept;
            }
        }
    }
    out.worstLoss = worst();
    out.fits = true;
    return out;
}

} // namespace orvistan::repaint
