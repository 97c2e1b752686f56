#include "storage/replace.h"

#include "storage/replaceplatform.h"

#include <stdexcept>
#include <vector>

namespace orvistan::storage {

ReplaceOutcome replaceFile(const ReplaceRequest& request) {
    for (const auto& patch : request.patches) {
        if (patch.offset > request.length || patch.bytes.size() > request.length - patch.offset)
            throw std::out_of_range("patch outside the new file");
    }
    std::vector<PatchView> patches;
    patches.reserve(request.patches.size());
    for (const auto& patch : request.patches)
        patches.push_back({patch.offset, patch.bytes});
    return replacePatched(request.target, request.source, request.length, patches);
}

ReplaceOutcome replaceWith(const std::filesystem::path& target,
                           std::span<const std::uint8_t> bytes) {
    const PatchView whole{0, bytes};
    return replacePatched(target, nullptr, bytes.size(), std::span(&whole, 1));
}

void checkTarget(const std::filesystem::path& target) {
    refuseTarget(target);
}

} // namespace orvistan::storage
