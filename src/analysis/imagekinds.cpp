#include "analysis/imagekinds.h"

#include "transplant/iconkind.h"
#include "transplant/search.h"

namespace orvistan::analysis {

const std::array<ImageKind, 2>& imageKinds() {
    static const std::array<ImageKind, 2> kinds = {
        ImageKind{"32x32", icoHead32(), static_cast<std::size_t>(icoLength32), 32},
        ImageKind{"16x16", icoHead16(), static_cast<std::size_t>(icoLength16), 16}};
    return kinds;
}

std::vector<std::size_t> signatureHits(std::span<const std::uint8_t> file,
                                       std::span<const std::uint8_t> signature) {
    std::vector<std::size_t> hits;
    for (std::size_t p = findFirst(file, signature); p != 0; p = findFirst(file, signature, p + 1))
        hits.push_back(p - 1);
    return hits;
}

} // namespace orvistan::analysis
