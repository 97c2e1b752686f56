/*
 * Picks one image index from an icon group by two different rules. The Microsoft rule settles on a
 * side length first and compares depths only among images of that side, while the Wine rule ranks
 * all images by distance in one pass. For a request of 40 with square images of 32 and 48, the
 * first takes 32; the second sees a tie at 16 and lets depth, then list order, decide.
 */
#include "pe/iconchoice.h"

#include <algorithm>
#include <bit>

namespace orvistan::pe {
namespace {

// Requests are square; an oblong image is as large as its longer side.
std::uint32_t sideOf(const IconCandidate& image) {
    return std::max(image.width, image.height);
}

// Unsigned values would wrap if the larger were subtracted from the smaller.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

std::uint32_t claimedDepth(std::uint32_t bitCount, std::uint32_t colourCount) {
    if (bitCount != 0)
        return bitCount;
    if (colourCount == 0)
        return 8;
    // The bits needed for the highest colour index: 16 colours give bit_width(15) = 4, and 17 give
    // 5.
    return static_cast<std::uint32_t>(std::bit_width(colourCount - 1u));
}

std::optional<std::size_t> microsoftIconChoice(std::span<const IconCandidate> images,
                                               std::uint32_t size, std::uint32_t depth) {
    if (images.empty())
        return std::nullopt;
    std::optional<std::uint32_t> below; // the largest side not above the request
    std::optional<std::uint32_t> above; // the smallest side above it
    for (const auto& image : images) {
        const auto side = sideOf(image);
        if (side <= size)
            below = std::max(below.value_or(0), side);
        else
            above = std::min(above.value_or(side), side);
    }
    // With at least one image, one of the two is set.
    const std::uint32_t chosenSide = below ? *below : *above;

    std::optional<std::size_t> exact, deepestBelow, shallowest;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (sideOf(images[i]) != chosenSide)
            continue;
        const auto d = images[i].depth;
        if (d == depth && !exact)
            exact = i;
        // The strict comparison keeps the first listed among equal depths.
        if (d < depth && (!deepestBelow || d > images[*deepestBelow].depth))
            deepestBelow = i;
        if (!shallowest || d < images[*shallowest].depth)
            shallowest = i;
    }
    if (exact)
        return exact;
    if (deepestBelow)
        return deepestBelow;
    // Reached only when every image of the chosen side is deeper than the requested depth.
    return shallowest;
}

std::optional<std::size_t> wineIconChoice(std::span<const IconCandidate> images, std::uint32_t size,
                                          std::uint32_t depth) {
    std::optional<std::size_t> best;
    std::uint64_t bestDistance = 0;
    std::uint32_t bestDepthDistance = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Widened to 64 bits before adding, so two large distances cannot overflow.
        const std::uint64_t d =
            std::uint64_t{distance(images[i].width, size)} + distance(images[i].height, size);
        const auto depthDistance = distance(images[i].depth, depth);
        if (!best || d < bestDistance || (d == bestDistance && depthDistance < bestDepthDistance)) {
            best = i;
            bestDistance = d;
            bestDepthDistance = depthDistance;
        }
    }
    return best;
}

} // namespace orvistan::pe
