#include "storage/bytesearch.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvistan::storage {
namespace {

// Two needle bytes tested before the whole needle is compared. Programs are full of 0x00 and
// 0xFF, so the first and the last byte that is neither make the fewest false starts: 0x28 and
// the 0x04 of the colour depth for a 16-colour image header, which random bytes match together
// once in 65,536 positions.
struct Anchors {
    std::size_t first = 0;
    std::size_t last = 0;
};

Anchors anchorsOf(std::span<const std::uint8_t> needle) {
    Anchors anchors;
    bool found = false;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (needle[i] == 0x00 || needle[i] == 0xFF)
            continue;
        if (!found)
            anchors.first = i;
        anchors.last = i;
        found = true;
    }
    return anchors;
}

bool matchesAt(const std::uint8_t* text, std::size_t s, std::span<const std::uint8_t> needle) {
    return std::memcmp(text + s, needle.data(), needle.size()) == 0;
}

#if defined(__SSE2__)
// Which of the 16 starts s, s + 1, ... s + 15 have both anchor bytes in place (bit i for s + i).
unsigned candidates(const std::uint8_t* text, std::size_t s, const Anchors& anchors, __m128i first,
                    __m128i last) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + s + anchors.first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + s + anchors.last));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
    return static_cast<unsigned>(_mm_movemask_epi8(both));
}

__m128i broadcast(std::uint8_t value) {
    return _mm_set1_epi8(static_cast<char>(value));
}
#endif

// The first start s in [0, n - m] where needle matches; n >= m.
std::optional<std::size_t> searchForward(const std::uint8_t* text, std::size_t n,
                                         std::span<const std::uint8_t> needle,
                                         const Anchors& anchors) {
    const std::size_t starts = n - needle.size() + 1;
    std::size_t s = 0;
#if defined(__SSE2__)
    // A block of 16 starts reads up to text[s + 15 + anchors.last], inside the text while
    // s + 16 <= starts.
    const __m128i first = broadcast(needle[anchors.first]);
    const __m128i last = broadcast(needle[anchors.last]);
    for (; s + 16 <= starts; s += 16) {
        for (unsigned mask = candidates(text, s, anchors, first, last); mask != 0;
             mask &= mask - 1) {
            const auto at = s + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matchesAt(text, at, needle))
                return at;
        }
    }
#endif
    const std::uint8_t key = needle[anchors.first];
    while (s < starts) {
        const void* hit = std::memchr(text + anchors.first + s, key, starts - s);
        if (hit == nullptr)
            return std::nullopt;
        s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) - anchors.first;
        if (matchesAt(text, s, needle))
            return s;
        ++s;
    }
    return std::nullopt;
}

// glibc's memrchr scans a word at a time; the Windows C library has none, and there the
// vector loop above has already taken all but the last 15 candidates.
const void* lastByte(const std::uint8_t* text, std::uint8_t key, std::size_t n) {
#if defined(_WIN32)
    for (std::size_t i = n; i > 0; --i) {
        if (text[i - 1] == key)
            return text + i - 1;
    }
    return nullptr;
#else
    return ::memrchr(text, key, n);
#endif
}

// The last start s in [0, n - m] where needle matches; n >= m.
std::optional<std::size_t> searchBackward(const std::uint8_t* text, std::size_t n,
                                          std::span<const std::uint8_t> needle,
                                          const Anchors& anchors) {
    std::size_t starts = n - needle.size() + 1; // candidates left are [0, starts)
#if defined(__SSE2__)
    const __m128i first = broadcast(needle[anchors.first]);
    const __m128i last = broadcast(needle[anchors.last]);
    for (; starts >= 16; starts -= 16) {
        const std::size_t s = starts - 16;
        for (unsigned mask = candidates(text, s, anchors, first, last); mask != 0;) {
            const int bit = 31 - __builtin_clz(mask);
            if (matchesAt(text, s + static_cast<std::size_t>(bit), needle))
                return s + static_cast<std::size_t>(bit);
            mask &= ~(1u << bit);
        }
    }
#endif
    const std::uint8_t key = needle[anchors.first];
    while (starts > 0) {
        const void* hit = lastByte(text + anchors.first, key, starts);
        if (hit == nullptr)
            return std::nullopt;
        const auto s =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) - anchors.first;
        if (matchesAt(text, s, needle))
            return s;
        starts = s;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::size_t> firstMatch(std::span<const std::uint8_t> text,
                                      std::span<const std::uint8_t> needle) {
    if (needle.empty() || needle.size() > text.size())
        return std::nullopt;
    return searchForward(text.data(), text.size(), needle, anchorsOf(needle));
}

std::optional<std::size_t> lastMatch(std::span<const std::uint8_t> text,
                                     std::span<const std::uint8_t> needle) {
    if (needle.empty() || needle.size() > text.size())
        return std::nullopt;
    return searchBackward(text.data(), text.size(), needle, anchorsOf(needle));
}

} // namespace orvistan::storage
