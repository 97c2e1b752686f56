#include "repaint/listing.h"

#include "pe/directorywriter.h"
#include "pe/groupchoice.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"
#include "repaint/failure.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

namespace orvistan::repaint {
namespace {

// Groups may share one directory, so "all" could list far more images than the file holds; no
// real program comes near this many.
constexpr std::size_t mostImages = 65536;

// The program's groups, the chosen ones among them, and every resource's bytes.
std::optional<Outcome> readGroups(const Request& request, pe::ByteSource& source,
                                  const pe::PeHeaders& headers, Listing& listing) {
    auto groups = pe::readIconGroups(source, headers);
    if (!groups)
        return failure(Status::NotAProgram, request.original, pe::describe(groups.error()));
    if (groups->empty())
        return failure(Status::NoIconGroup, request.original, {});
    const auto chosen = pe::chooseGroups(*groups, request.group, pe::GroupAsk::AnyGroups);
    if (!chosen || chosen->empty())
        return failure(Status::GroupNotFound, request.original, request.group);
    std::size_t listed = 0;
    for (const std::size_t g : *chosen)
        listed += (*groups)[g].entries.size();
    if (listed > mostImages)
        return failure(Status::TooManyImages, request.original, std::to_string(listed));
    const auto leaves = pe::readResources(source, headers);
    if (!leaves)
        return failure(Status::NotAProgram, request.original, pe::describe(leaves.error()));
    for (const auto& leaf : *leaves)
        if (leaf.fileOffset && leaf.size > 0)
            listing.leaves.emplace_back(*leaf.fileOffset, *leaf.fileOffset + leaf.size);
    std::sort(listing.leaves.begin(), listing.leaves.end());
    listing.groups = std::move(*groups);
    listing.chosen = *chosen;
    return std::nullopt;
}

// How many directory entries, in every group and every language of it, name each image's
// bytes: an image another directory names cannot move, as that directory is not rewritten.
// Directories too many to read leave every image where it is.
std::map<std::uint64_t, std::size_t> referenceCounts(pe::ByteSource& source,
                                                     const pe::PeHeaders& headers,
                                                     const std::vector<pe::IconGroup>& groups) {
    std::map<std::uint64_t, std::size_t> references;
    const auto everyLanguage = pe::readIconGroups(source, headers, pe::GroupLanguages::Every);
    for (const auto& group : everyLanguage ? *everyLanguage : groups)
        for (const auto& entry : group.entries)
            if (entry.imageOffset)
                references[*entry.imageOffset] += everyLanguage ? 1u : 2u;
    return references;
}

// The rows of the chosen groups, one per directory entry, each with why it cannot be made or
// a place among the images to make.
class RowLister {
public:
    RowLister(const storage::InputFile& original, std::map<std::uint64_t, std::size_t> references,
              Listing& listing, Outcome& outcome)
        : m_original(original), m_references(std::move(references)), m_listing(listing),
          m_outcome(outcome) {}

    void add(std::size_t g, std::size_t i) {
        const pe::IconGroup& group = m_listing.groups[g];
        const pe::IconDirEntry& entry = group.entries[i];
        PlanRow row = entryRow(group, i);
        RowPlace place;
        place.entry = entry;
        place.dataEntry = entry.dataEntryOffset;
        place.dataRva = entry.dataRva;
        if (group.fileOffset)
            place.directoryEntry =
                *group.fileOffset + pe::directoryHeaderSize + pe::groupEntrySize * std::uint64_t{i};
        if (!entry.imageOffset || entry.imageSize == 0) {
            row.encoded = notFitting(row, "its image is not in the file");
        } else if (const auto it = m_rowAtOffset.find(*entry.imageOffset);
                   it != m_rowAtOffset.end()) {
            row.sameAs = it->second;
        } else {
            m_rowAtOffset.emplace(*entry.imageOffset, m_outcome.rows.size());
            judge(entry, row, place);
        }
        m_outcome.rows.push_back(std::move(row));
        m_listing.places.push_back(place);
        m_listing.rowGroup.push_back(g);
    }

private:
    static PlanRow entryRow(const pe::IconGroup& group, std::size_t i) {
        const pe::IconDirEntry& entry = group.entries[i];
        PlanRow row;
        row.group = group.name.text();
        row.index = i;
        row.imageId = entry.imageId;
        row.width = pe::storedSide(entry.width);
        row.height = pe::storedSide(entry.height);
        row.depth = entry.claimedDepth();
        row.offset = entry.imageOffset;
        row.length = entry.imageSize;
        return row;
    }

    // The image's kind as its own header gives it, and whether it can be made.
    void judge(const pe::IconDirEntry& entry, PlanRow& row, RowPlace& place) {
        const std::uint64_t at = *entry.imageOffset;
        const bool inFile = at <= m_original.size() && entry.imageSize <= m_original.size() - at;
        const auto head =
            inFile ? m_original.read(at, std::min<std::size_t>(entry.imageSize, pe::imageProbeSize))
                   : std::vector<std::uint8_t>{};
        const auto header = inFile ? pe::probeImage(head, entry.imageSize) : std::nullopt;
        if (header) {
            row.width = header->width;
            row.height = header->height;
            row.depth = header->png ? 32 : header->bitCount;
            row.png = header->png;
        }
        if (!inFile)
            row.encoded = notFitting(row, "its image runs past the end of the file");
        else if (!header)
            row.encoded = notFitting(row, "its image header cannot be read");
        else if (overlapsMade(at, at + entry.imageSize))
            row.encoded = notFitting(row, "its bytes overlap another image's");
        else {
            m_madeBytes.emplace(at, at + entry.imageSize);
            m_listing.toMake.push_back(m_outcome.rows.size());
            place.movable = m_references[at] == 1 && place.dataEntry && place.directoryEntry;
        }
    }

    // The bytes of each image to be made, start to end: an image whose bytes overlap another's
    // (not the very same bytes, which are made once) is refused, so that crafted entries over
    // one long range cannot each be made at its full length.
    bool overlapsMade(std::uint64_t at, std::uint64_t end) const {
        const auto after = m_madeBytes.lower_bound(at);
        if (after != m_madeBytes.end() && after->first < end)
            return true;
        return after != m_madeBytes.begin() && std::prev(after)->second > at;
    }

    const storage::InputFile& m_original;
    std::map<std::uint64_t, std::size_t> m_references;
    Listing& m_listing;
    Outcome& m_outcome;
    std::map<std::uint64_t, std::uint64_t> m_madeBytes;
    std::map<std::uint64_t, std::size_t> m_rowAtOffset;
};

} // namespace

std::optional<Outcome> listGroups(const Request& request, const storage::InputFile& original,
                                  Listing& listing, Outcome& outcome) {
    pe::InputFileSource source(original);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return failure(Status::NotAProgram, request.original, pe::describe(headers.error()));
    if (auto failed = readGroups(request, source, *headers, listing))
        return failed;
    RowLister rows(original, referenceCounts(source, *headers, listing.groups), listing, outcome);
    for (const std::size_t g : listing.chosen) {
        outcome.groups.push_back(listing.groups[g].name.text());
        for (std::size_t i = 0; i < listing.groups[g].entries.size(); ++i)
            rows.add(g, i);
    }
    if (outcome.rows.empty())
        return failure(Status::NoImages, request.original, {});
    return std::nullopt;
}

} // namespace orvistan::repaint
