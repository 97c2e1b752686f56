#pragma once

#include "pe/icondirectory.h"
#include "repaint/repaint.h"
#include "storage/inputfile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The first step of a repaint: the program's icon groups, the chosen ones' images, and where
// each lies in the file.
namespace orvistan::repaint {

// What the plan does not show of a row: where its data entry and directory entry lie.
struct RowPlace {
    std::optional<std::uint64_t> dataEntry;
    std::uint32_t dataRva = 0;
    std::optional<std::uint64_t> directoryEntry; // of its GRPICONDIRENTRY
    pe::IconDirEntry entry;
    bool movable = false; // its own bytes, referred to once, in a run that can be divided
};

struct Listing {
    std::vector<pe::IconGroup> groups;
    std::vector<std::size_t> chosen;
    std::vector<RowPlace> places;                                // per row
    std::vector<std::size_t> rowGroup;                           // per row: index into groups
    std::vector<std::size_t> toMake;                             // rows whose image is made
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaves; // every resource's bytes, sorted
};

// Fills listing, and outcome's groups and rows (each image's kind as its header gives it, or
// why it cannot be made); the outcome to return instead when the program's icons cannot be
// listed.
[[nodiscard]] std::optional<Outcome> listGroups(const Request& request,
                                                const storage::InputFile& original,
                                                Listing& listing, Outcome& outcome);

} // namespace orvistan::repaint
