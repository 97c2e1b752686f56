/*
 * Collects every offset where a signature starts by repeating the transplant's search until it
 * finds nothing more.
 */
#include "analysis/imagekinds.h"

#include "transplant/iconkind.h"
#include "transplant/search.h"

namespace orvistan::analysis {

std::vector<std::size_t> signatureHits(std::span<const std::uint8_t> file,
                                       std::span<const std::uint8_t> signature) {
    std::vector<std::size_t> hits;
    // Positions from findFirst count from 1, and 0 means no match. Searching on from p + 1 also
    // finds overlapping matches: AA AA in AA AA AA gives 0 and 1.
    for (std::size_t p = findFirst(file, signature); p != 0; p = findFirst(file, signature, p + 1))
        hits.push_back(p - 1);
    return hits;
}

} // namespace orvistan::analysis
