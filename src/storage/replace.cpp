#include "storage/replace.h"

#include "storage/replaceplatform.h"

#include <vector>

namespace orvistan::storage {

ReplaceOutcome replaceFile(const ReplaceRequest& request) {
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
