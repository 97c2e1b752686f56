#pragma once

#include "storage/inputfile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// What a repaint may change of an icon group beyond its images' bytes: the group's run (its
// images' bytes, shared out anew), its images' data entries and its directory; and whether the
// result's group still names sound images there.
namespace orvistan::analysis {

struct GroupRuns {
    // Ranges (offset, length) of the files where a difference belongs to a repainted group whose
    // result passed every check; sorted, not overlapping.
    std::vector<std::pair<std::size_t, std::size_t>> allowed;
    // Why a group whose run or directory changed does not pass, one line per fault.
    std::vector<std::string> faults;
    // Where the result keeps each image that such a group's repaint touched (its bytes, place,
    // data entry or directory entry): the images that are new, whatever else lies between them.
    std::vector<std::size_t> touchedImages;

    // What each allowed range is, in words ("the directory of group "MAINICON""): the run of a
    // group's images, its directory, or its images' data entries. Sorted by offset.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> parts;

    [[nodiscard]] bool allows(std::size_t offset, std::size_t length) const;
    // The part holding offset, empty when none does.
    [[nodiscard]] std::string partAt(std::size_t offset) const;
};

// Compares the two files' icon groups. For a group whose run, data entries or directory differ,
// every entry of the result must name an image that lies in the original's run, overlaps no
// other, has the entry's byte count and whose header gives the entry's size; an image another
// group also names must stay where it was; the tree and every other resource must be as they
// were. Bytes of other resources inside the run are never allowed.
// The files are read where they lie, a slice at a time. Throws FileError.
[[nodiscard]] GroupRuns checkGroupRuns(const storage::InputFile& original,
                                       const storage::InputFile& result);

} // namespace orvistan::analysis
