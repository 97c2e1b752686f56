#pragma once

#include "repaint/listing.h"
#include "repaint/repaint.h"
#include "storage/inputfile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Which images of a group lie one after another, so that their bytes can be shared out anew.
namespace orvistan::repaint {

// The rows of one group that lie one after another with nothing but alignment between them,
// each alone in its bytes: a run whose bytes may be shared out anew.
struct Run {
    std::size_t group = 0;
    std::vector<std::size_t> rows; // in file order
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t rva = 0;
    std::uint32_t alignment = 1;
};

// The runs of the rows listed as movable, each with the widest alignment its images keep.
[[nodiscard]] std::vector<Run> findRuns(const Listing& listing, const std::vector<PlanRow>& rows,
                                        const storage::InputFile& original);

} // namespace orvistan::repaint
