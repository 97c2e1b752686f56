/*
 * Checks a requested range once in fetch, then hands readAt a buffer of exactly that length to
 * fill.
 */
#include "pe/bytesource.h"

#include <algorithm>
#include <limits>

namespace orvistan::pe {

std::optional<std::vector<std::uint8_t>> ByteSource::fetch(std::uint64_t at, std::uint64_t len) {
    const std::uint64_t total = size();
    // Subtracting only after at <= total avoids the wrap that at + len could have.
    if (at > total || len > total - at || len > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    // An empty range succeeds without calling readAt.
    if (len != 0 && !readAt(at, out))
        return std::nullopt;
    return out;
}

bool MemorySource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    const auto from = m_bytes.subspan(static_cast<std::size_t>(at), out.size());
    std::copy(from.begin(), from.end(), out.begin());
    return true;
}

} // namespace orvistan::pe
