/*
 * Reads a file whole into memory at its size when opened, and writes one whole by renaming a
 * finished copy over the target.
 */
#include "storage/modfileaccess.h"

#include "storage/inputfile.h"
#include "storage/replace.h"

namespace orvistan::modFileAccess {

ByteString ReadWholeFile(const std::filesystem::path& path) {
    const auto file = storage::InputFile::openOrEmpty(path);
    ByteString bytes(static_cast<std::size_t>(file.size()));
    // A missing file gives an empty buffer, and readInto returns on that before it would throw for
    // descriptor -1.
    file.readInto(0, bytes);
    return bytes;
}

storage::ReplaceOutcome WriteWholeFile(const std::filesystem::path& path, const ByteString& bytes) {
    return storage::replaceWith(path, bytes);
}

} // namespace orvistan::modFileAccess
