#include "repaint/budget.h"

#include <algorithm>
#include <map>

namespace orvistan::repaint {

std::uint64_t laidOut(const std::vector<std::size_t>& sizes, std::uint32_t alignment) {
    const std::uint64_t a = alignment == 0 ? 1 : alignment;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Padding goes between images, not after the last: sizes 5 and 3 at alignment 4 give 5,
        // then 8, then 11.
        if (i > 0)
            at = (at + a - 1) / a * a;
        at += sizes[i];
    }
    return at;
}

namespace {

// One division in the making: each image's ways as they are asked for, the way each has now and
// its length.
class Divider {
public:
    Divider(std::size_t images, const Ways& ways, std::uint64_t runLength, std::uint32_t alignment,
            const Losses& losses)
        : m_images(images), m_ways(ways), m_runLength(runLength), m_alignment(alignment),
          m_losses(losses), m_sizes(images) {
        m_out.chosen.assign(images, 0);
    }

    Division divide() {
        if (!start())
            return m_out;
        while ((m_out.used = laidOut(m_sizes, m_alignment)) > m_runLength)
            if (!stepDown())
                return m_out;
        takeBack();
        m_out.worstLoss = worst();
        m_out.fits = true;
        return m_out;
    }

private:
    const std::optional<Way>& way(std::size_t i, std::size_t k) {
        auto it = m_known.find({i, k});
        if (it == m_known.end())
            it = m_known.emplace(std::pair{i, k}, m_ways(i, k)).first;
        return it->second;
    }

    // Every image at its best way; false when one has no way at all.
    bool start() {
        for (std::size_t i = 0; i < m_images; ++i) {
            const auto& first = way(i, 0);
            if (!first)
                return false;
            m_sizes[i] = first->bytes;
            m_out.worstLoss = std::max(m_out.worstLoss, first->loss);
        }
        return true;
    }

    // The image's next way shorter than its present one.
    std::optional<std::size_t> nextShorter(std::size_t i) {
        for (std::size_t k = m_out.chosen[i] + 1;; ++k) {
            const auto& w = way(i, k);
            if (!w)
                return std::nullopt;
            if (w->bytes < m_sizes[i])
                return k;
        }
    }

    // The image whose next shorter way loses least (saving most bytes on a tie) takes it; false
    // when no image has a shorter way.
    bool stepDown() {
        std::optional<std::size_t> pick, pickK;
        for (std::size_t i = 0; i < m_images; ++i) {
            // Every later way of this image gives up at least what the next one does: when that
            // is more than the pick's, none of them can be picked.
            if (pick && m_losses && !m_known.contains({i, m_out.chosen[i] + 1}))
                if (const auto next = m_losses(i, m_out.chosen[i] + 1);
                    next && *next > way(*pick, *pickK)->loss)
                    continue;
            const auto k = nextShorter(i);
            if (!k)
                continue;
            if (!pick || better(i, *k, *pick, *pickK)) {
                pick = i;
                pickK = k;
            }
        }
        if (!pick)
            return false;
        m_out.chosen[*pick] = *pickK;
        const Way& w = *way(*pick, *pickK);
        m_sizes[*pick] = w.bytes;
        m_out.worstLoss = std::max(m_out.worstLoss, w.loss);
        m_out.traded.push_back(*pick);
        return true;
    }

    // Whether way k of image i is a better step down than way bestK of image best.
    bool better(std::size_t i, std::size_t k, std::size_t best, std::size_t bestK) {
        const Way& w = *way(i, k);
        const Way& b = *way(best, bestK);
        const std::size_t saves = m_sizes[i] - w.bytes, bestSaves = m_sizes[best] - b.bytes;
        return w.loss < b.loss || (w.loss == b.loss && saves > bestSaves);
    }

    int worst() {
        int loss = 0;
        for (std::size_t i = 0; i < m_images; ++i)
            loss = std::max(loss, way(i, m_out.chosen[i])->loss);
        return loss;
    }

    // The last step may have saved more than was short: the images that stepped down, the
    // latest first, take back the best ways the bytes left over hold. Those that gave up colours
    // come first; the others (a bitmap become a PNG, an image no desktop draws cut short) only
    // once no image is left giving up colours, so that bytes never stay with them while one does.
    void takeBack() {
        for (const bool lossy : {true, false}) {
            if (!lossy && worst() > 0)
                break;
            for (auto it = m_out.traded.rbegin(); it != m_out.traded.rend(); ++it)
                if ((way(*it, m_out.chosen[*it])->loss > 0) == lossy)
                    takeBackOne(*it);
        }
    }

    void takeBackOne(std::size_t i) {
        for (std::size_t k = 0; k < m_out.chosen[i]; ++k) {
            const auto& w = way(i, k);
            if (!w)
                continue;
            const std::size_t kept = m_sizes[i];
            m_sizes[i] = w->bytes;
            if (const auto used = laidOut(m_sizes, m_alignment); used <= m_runLength) {
                m_out.chosen[i] = k;
                m_out.used = used;
                return;
            }
            m_sizes[i] = kept;
        }
    }

    std::size_t m_images;
    const Ways& m_ways;
    std::uint64_t m_runLength;
    std::uint32_t m_alignment;
    const Losses& m_losses;
    std::map<std::pair<std::size_t, std::size_t>, std::optional<Way>> m_known;
    std::vector<std::size_t> m_sizes;
    Division m_out;
};

} // namespace

Division divide(std::size_t images, const Ways& ways, std::uint64_t runLength,
                std::uint32_t alignment, const Losses& losses) {
    return Divider(images, ways, runLength, alignment, losses).divide();
}

} // namespace orvistan::repaint
