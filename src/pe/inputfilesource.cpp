#include "pe/inputfilesource.h"

#include <algorithm>

namespace orvistan::pe {

// A read the file refuses (an I/O error, a file cut short since it was opened) rises as the
// file's error: the reader cannot tell it from damage, and the user should hear the system's
// reason.
bool InputFileSource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    constexpr std::uint64_t smallRead = 4096;
    constexpr std::uint64_t windowBytes = 64 * 1024;
    constexpr std::size_t windows = 8;
    const std::uint64_t size = m_file.size();
    if (out.size() > smallRead || at > size || out.size() > size - at) {
        m_file.readInto(at, out);
        return true;
    }
    ++m_reads;
    auto hit = std::find_if(m_windows.begin(), m_windows.end(), [&](const Window& w) {
        return at >= w.at && at - w.at <= w.bytes.size() &&
               out.size() <= w.bytes.size() - (at - w.at);
    });
    if (hit == m_windows.end()) {
        // Aligned, so that reads going up and down a tree share windows; one that would cross
        // a window's end starts a window of its own.
        std::uint64_t from = at / windowBytes * windowBytes;
        if (out.size() > from + windowBytes - at)
            from = at;
        Window fresh;
        fresh.at = from;
        fresh.bytes.resize(static_cast<std::size_t>(std::min(windowBytes, size - from)));
        try {
            m_file.readInto(from, fresh.bytes);
        } catch (...) {
            // Only the bytes asked for decide whether the read fails.
            m_file.readInto(at, out);
            return true;
        }
        if (m_windows.size() < windows) {
            m_windows.push_back(std::move(fresh));
            hit = m_windows.end() - 1;
        } else {
            hit =
                std::min_element(m_windows.begin(), m_windows.end(),
                                 [](const Window& a, const Window& b) { return a.used < b.used; });
            *hit = std::move(fresh);
        }
    }
    hit->used = m_reads;
    std::copy_n(hit->bytes.begin() + static_cast<std::ptrdiff_t>(at - hit->at), out.size(),
                out.begin());
    return true;
}

} // namespace orvistan::pe
