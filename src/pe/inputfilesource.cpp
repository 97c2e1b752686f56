#include "pe/inputfilesource.h"

#include <algorithm>

namespace orvistan::pe {

// A read the file refuses (an I/O error) rises as the file's error: the reader cannot tell it
// from damage, and the user should hear the system's reason.
bool InputFileSource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    const auto bytes = m_file.read(at, out.size());
    if (bytes.size() != out.size())
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

} // namespace orvistan::pe
