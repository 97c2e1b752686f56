#include "pe/inputfilesource.h"

namespace orvistan::pe {

// A read the file refuses (an I/O error, a file cut short since it was opened) rises as the
// file's error: the reader cannot tell it from damage, and the user should hear the system's
// reason.
bool InputFileSource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    m_file.readInto(at, out);
    return true;
}

} // namespace orvistan::pe
