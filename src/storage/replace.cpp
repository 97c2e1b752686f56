#include "storage/replace.h"

#include "storage/modfileaccess.h"

#include <algorithm>

namespace orvistan::storage {

// A plain first form: the new content is assembled in memory and handed to the whole-file replace.
ReplaceOutcome replaceFile(const ReplaceRequest& request) {
    ByteString bytes;
    if (request.source != nullptr) {
        const auto old = request.source->read(0, static_cast<std::size_t>(request.length));
        bytes.assign(old.begin(), old.end());
    }
    bytes.resize(static_cast<std::size_t>(request.length), 0);
    for (const auto& patch : request.patches)
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    modFileAccess::WriteWholeFile(request.target, bytes);
    return {};
}

void checkTarget(const std::filesystem::path&) {}

} // namespace orvistan::storage
