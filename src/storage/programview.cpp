#include "storage/programview.h"

#include "storage/bytesearch.h"

#include <algorithm>

namespace orvistan::storage {

void ProgramView::apply(Patch patch) {
    m_length = std::max<std::uint64_t>(m_length, patch.offset + patch.bytes.size());
    m_patches.push_back(std::move(patch));
}

std::vector<std::uint8_t> ProgramView::read(std::uint64_t offset, std::size_t length) const {
    if (offset >= m_length)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_length - offset));
    std::vector<std::uint8_t> bytes = m_file.exists() && offset < m_file.size()
                                          ? m_file.read(offset, length)
                                          : std::vector<std::uint8_t>{};
    bytes.resize(length, 0); // past the file's end the view reads zeros until patched
    for (const auto& patch : m_patches) {
        const std::uint64_t from = std::max(offset, patch.offset);
        const std::uint64_t to = std::min(offset + length, patch.offset + patch.bytes.size());
        if (from >= to)
            continue;
        std::copy_n(patch.bytes.begin() + static_cast<std::ptrdiff_t>(from - patch.offset),
                    to - from, bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
    }
    return bytes;
}

// The patches (and what the view grew by) change only a few stretches of the file. A match the
// patches make or break lies in a window around one of them, read from the view; every other match
// lies wholly in bytes the patches leave alone, and is found by the file's own search there.
std::optional<std::uint64_t> ProgramView::find(std::span<const std::uint8_t> needle,
                                               bool forward) const {
    const std::uint64_t m = needle.size();
    if (m == 0 || m > m_length)
        return std::nullopt;
    const std::uint64_t kept = std::min(m_length, m_file.size()); // the file's bytes still here
    std::vector<std::pair<std::uint64_t, std::uint64_t>> changed; // [begin, end), merged
    for (const auto& patch : m_patches)
        changed.emplace_back(patch.offset, patch.offset + patch.bytes.size());
    if (m_length > kept)
        changed.emplace_back(kept, m_length);
    std::sort(changed.begin(), changed.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& span : changed) {
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }

    std::optional<std::uint64_t> best;
    const auto better = [&](std::uint64_t hit) {
        if (!best || (forward ? hit < *best : hit > *best))
            best = hit;
    };
    for (const auto& [begin, end] : merged) {
        const std::uint64_t from = begin >= m - 1 ? begin - (m - 1) : 0;
        const std::uint64_t to = std::min(m_length, end + (m - 1));
        const auto window = read(from, static_cast<std::size_t>(to - from));
        if (const auto hit = forward ? firstMatch(window, needle) : lastMatch(window, needle))
            better(from + *hit);
    }
    // The untouched stretches between them, nearest the wanted end first, until one holds a match
    // or lies beyond the best one so far.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t at = 0;
    for (const auto& [begin, end] : merged) {
        if (begin > at)
            gaps.emplace_back(at, std::min(begin, kept));
        at = std::max(at, end);
    }
    if (at < kept)
        gaps.emplace_back(at, kept);
    if (!forward)
        std::reverse(gaps.begin(), gaps.end());
    for (const auto& [from, to] : gaps) {
        if (best && (forward ? from >= *best : to <= *best))
            break;
        if (!m_file.exists())
            break;
        if (const auto hit =
                forward ? m_file.findFirst(needle, from, to) : m_file.findLast(needle, from, to)) {
            better(*hit);
            break;
        }
    }
    return best;
}

std::optional<std::uint64_t> ProgramView::findFirst(std::span<const std::uint8_t> needle) const {
    return find(needle, true);
}

std::optional<std::uint64_t> ProgramView::findLast(std::span<const std::uint8_t> needle) const {
    return find(needle, false);
}

} // namespace orvistan::storage
