#include "transplant/search.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

namespace orvistan {

// The signatures start with 0x28 and end in a run of zeros, and programs are full of zeros, so a
// forward search anchors on the rare first byte with memchr; a backward one runs Horspool over the
// reversed text, whose last needle byte is that same rare 0x28 and so skips far.
std::size_t findFirst(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle,
                      std::size_t from) {
    if (from == 0)
        from = 1;
    if (needle.empty() || needle.size() > haystack.size() ||
        from - 1 > haystack.size() - needle.size())
        return 0;
    const std::uint8_t* base = haystack.data();
    const std::uint8_t* cursor = base + (from - 1);
    const std::uint8_t* lastStart = base + (haystack.size() - needle.size());
    while (cursor <= lastStart) {
        const auto room = static_cast<std::size_t>(lastStart - cursor) + 1;
        const void* hit = std::memchr(cursor, needle[0], room);
        if (hit == nullptr)
            return 0;
        cursor = static_cast<const std::uint8_t*>(hit);
        if (std::memcmp(cursor + 1, needle.data() + 1, needle.size() - 1) == 0)
            return static_cast<std::size_t>(cursor - base) + 1;
        ++cursor;
    }
    return 0;
}

std::size_t findLast(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
    if (needle.empty() || needle.size() > haystack.size())
        return 0;
    const auto text = std::make_reverse_iterator(haystack.end());
    const auto textEnd = std::make_reverse_iterator(haystack.begin());
    const auto pattern = std::make_reverse_iterator(needle.end());
    const auto patternEnd = std::make_reverse_iterator(needle.begin());
    const auto hit =
        std::search(text, textEnd, std::boyer_moore_horspool_searcher(pattern, patternEnd));
    if (hit == textEnd)
        return 0;
    // hit points at the needle's last byte seen from the end; its start lies needle.size()-1
    // before.
    const auto lastByte = static_cast<std::size_t>(std::distance(hit, textEnd)) - 1;
    return lastByte - (needle.size() - 1) + 1;
}

} // namespace orvistan
