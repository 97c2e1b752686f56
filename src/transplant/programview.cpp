/*
 * Presents a program file with pending patches laid over it, as the result would read, while the
 * file itself stays untouched. apply collects patches and may lengthen the view; read fetches file
 * bytes and copies the overlapping patch parts over them. The searches go straight to the file
 * while nothing differs from it, and otherwise walk through overlapping slices obtained from read,
 * so they also find matches that a patch creates.
 */
#include "transplant/programview.h"

#include <algorithm>
#include <functional>

namespace orvistan {
namespace {

constexpr std::size_t sliceSize = std::size_t{4} << 20;

} // namespace

void ProgramView::apply(storage::Patch patch) {
    // The length is worked out before patch is moved from. A 744-byte patch at offset 800
    // lengthens a view of 1000 bytes to 1544.
    m_length = std::max<std::uint64_t>(m_length, patch.offset + patch.bytes.size());
    m_patches.push_back(std::move(patch));
}

std::vector<std::uint8_t> ProgramView::read(std::uint64_t offset, std::size_t length) const {
    if (offset >= m_length)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_length - offset));
    std::vector<std::uint8_t> bytes =
        m_file.exists() ? m_file.read(offset, length) : std::vector<std::uint8_t>{};
    bytes.resize(length, 0); // past the file's end the view reads zeros until patched
    // Patches are laid down in the order they were applied, so where two overlap the later one
    // wins.
    for (const auto& patch : m_patches) {
        // The part both ranges share: reading 50 bytes at 100 with a 100-byte patch at 120 gives
        // 120 to 150, so the patch's first 30 bytes land at index 20.
        const std::uint64_t from = std::max(offset, patch.offset);
        const std::uint64_t to = std::min(offset + length, patch.offset + patch.bytes.size());
        if (from >= to)
            continue;
        std::copy_n(patch.bytes.begin() + static_cast<std::ptrdiff_t>(from - patch.offset),
                    to - from, bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
    }
    return bytes;
}

std::optional<std::uint64_t> ProgramView::findFirst(std::span<const std::uint8_t> needle) const {
    if (m_patches.empty() && m_length == m_file.size())
        return m_file.exists() ? m_file.findFirst(needle) : std::nullopt;
    if (needle.empty() || needle.size() > m_length)
        return std::nullopt;
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    for (std::uint64_t at = 0;;) {
        // The extra needle.size() - 1 bytes let a match that starts at the end of the slice be
        // seen whole.
        const auto slice = read(at, sliceSize + needle.size() - 1);
        const auto hit = std::search(slice.begin(), slice.end(), searcher);
        if (hit != slice.end())
            return at + static_cast<std::uint64_t>(hit - slice.begin());
        if (at + slice.size() >= m_length)
            return std::nullopt;
        // Steps back over the overlap: for a 20-byte needle a full slice has 4 MiB + 19 bytes and
        // the next starts exactly 4 MiB further on.
        at += slice.size() - (needle.size() - 1);
    }
}

std::optional<std::uint64_t> ProgramView::findLast(std::span<const std::uint8_t> needle) const {
    if (m_patches.empty() && m_length == m_file.size())
        return m_file.exists() ? m_file.findLast(needle) : std::nullopt;
    if (needle.empty() || needle.size() > m_length)
        return std::nullopt;
    // Needle and text are both read backwards, so the first hit is the last occurrence.
    const std::boyer_moore_horspool_searcher searcher(needle.rbegin(), needle.rend());
    for (std::uint64_t end = m_length;;) {
        const std::uint64_t begin = end > sliceSize ? end - sliceSize : 0;
        const auto slice = read(begin, static_cast<std::size_t>(end - begin));
        const auto hit = std::search(slice.rbegin(), slice.rend(), searcher);
        if (hit != slice.rend()) {
            // For a 20-byte match at index 30 of the slice, rend - hit is 50, so its last byte is
            // at 49 and its start at 49 - 19 = 30.
            const auto lastByte = static_cast<std::uint64_t>(slice.rend() - hit) - 1;
            return begin + lastByte - (needle.size() - 1);
        }
        if (begin == 0)
            return std::nullopt;
        // Keeps needle.size() - 1 bytes of this slice, so a match that starts just before begin is
        // still found; one starting at begin was already ruled out.
        end = begin + needle.size() - 1;
    }
}

} // namespace orvistan
