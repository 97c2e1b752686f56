#include "pe/inputfilesource.h"

#include <algorithm>

namespace orvistan::pe {

// A read the file refuses (an I/O error, a file cut short since it was opened) rises as the
// file's error: the reader cannot tell it from damage, and the user should hear the system's
// reason.
bool InputFileSource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    constexpr std::uint64_t smallRead = 4096;
    constexpr std::uint64_t window = 64 * 1024;
    const std::uint64_t size = m_file.size();
    if (out.size() > smallRead || at > size || out.size() > size - at) {
        m_file.readInto(at, out);
        return true;
    }
    const auto inWindow = [&] {
        return at >= m_windowAt && at - m_windowAt <= m_window.size() &&
               out.size() <= m_window.size() - (at - m_windowAt);
    };
    if (!inWindow()) {
        // Aligned, so that reads going up and down a tree share windows; one that would cross
        // the window's end starts a window of its own.
        std::uint64_t from = at / window * window;
        if (out.size() > from + window - at)
            from = at;
        m_window.resize(static_cast<std::size_t>(std::min(window, size - from)));
        m_windowAt = from;
        try {
            m_file.readInto(from, m_window);
        } catch (...) {
            // Only the bytes asked for decide whether the read fails.
            m_window.clear();
            m_file.readInto(at, out);
            return true;
        }
    }
    std::copy_n(m_window.begin() + static_cast<std::ptrdiff_t>(at - m_windowAt), out.size(),
                out.begin());
    return true;
}

} // namespace orvistan::pe
