#include "analysis/programmap.h"

#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"

#include "pe/iconchoice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

namespace orvistan::analysis {
namespace {

// The names resource scripts give the standard types (winuser.h RT_* numbers).
std::string typeText(const pe::ResourceName& type) {
    // The position in the array is the type number, 3 being ICON and 14 GROUP_ICON, so the order
    // must be kept.
    static constexpr std::array<std::string_view, 25> names = {
        "",       "CURSOR",       "BITMAP",       "ICON", "MENU",
        "DIALOG", "STRING",       "FONTDIR",      "FONT", "ACCELERATOR",
        "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "",     "GROUP_ICON",
        "",       "VERSION",      "DLGINCLUDE",   "",     "PLUGPLAY",
        "VXD",    "ANICURSOR",    "ANIICON",      "HTML", "MANIFEST"};
    // The range is tested before indexing. Types known by a name, and numbers of 25 or more, fall
    // back to their own text.
    if (type.isNumber && type.number < names.size() && !names[type.number].empty())
        return std::string(names[type.number]);
    return type.text();
}

// The part of [offset, offset + size) that the file holds.
std::size_t sizeInFile(std::size_t fileSize, std::uint64_t offset, std::uint64_t size) {
    // Returning early keeps fileSize - offset from wrapping. In a file of 1000 bytes, offset 900
    // with size 200 gives 100.
    if (offset >= fileSize)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset));
}

} // namespace

// Turns possibly overlapping intervals into sorted starts, each with the lowest-numbered interval
// open from there on. Offset 10 with size 20 and offset 15 with size 30 give the starts 10, 15, 30
// and 45 with the owners 0, 0, 1 and none.
FirstCover::FirstCover(std::span<const std::pair<std::size_t, std::size_t>> intervals) {
    // Each interval opens at its offset and closes at its end; between two consecutive ends the
    // set of open intervals stays the same, and its smallest index is the first holder.
    struct Event {
        std::size_t at;
        bool opens;
        std::size_t index;
    };
    std::vector<Event> events;
    events.reserve(2 * intervals.size());
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const auto [offset, size] = intervals[i];
        // An empty interval would open and close at the same point, and a close handled before its
        // open would leave it open for good. An interval whose end does not fit in size_t is left
        // out too.
        if (size == 0 || offset > SIZE_MAX - size)
            continue;
        events.push_back({offset, true, i});
        events.push_back({offset + size, false, i});
    }
    // Events at the same point may come out in either order, which does no harm because they are
    // all applied before an owner is recorded.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    std::set<std::size_t> open;
    for (std::size_t e = 0; e < events.size();) {
        const std::size_t at = events[e].at;
        for (; e < events.size() && events[e].at == at; ++e) {
            if (events[e].opens)
                open.insert(events[e].index);
            else
                open.erase(events[e].index);
        }
        m_starts.push_back(at);
        // The set is ordered, so its first element is the smallest open index.
        m_owners.push_back(open.empty() ? std::nullopt : std::optional(*open.begin()));
    }
}

// Finds the last start at or before the point. An interval's end is exclusive: its closing event
// starts a new stretch there, so the end itself no longer belongs to it.
std::optional<std::size_t> FirstCover::at(std::size_t point) const {
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), point);
    if (after == m_starts.begin())
        return std::nullopt;
    return m_owners[static_cast<std::size_t>(after - m_starts.begin()) - 1];
}

namespace {

using Rule = std::optional<std::size_t> (*)(std::span<const pe::IconCandidate>, std::uint32_t,
                                            std::uint32_t);

std::optional<std::size_t>
cached(const std::vector<std::pair<std::uint32_t, std::optional<std::size_t>>>& cache,
       const ProgramMap& map, std::uint32_t size, Rule rule) {
    // A stored answer of no image is returned as it stands, without asking the rule again.
    for (const auto& [pixels, image] : cache)
        if (pixels == size)
            return image;
    if (!map.desktopGroup)
        return std::nullopt;
    return rule(pe::candidatesOf(map.groups[*map.desktopGroup].entries), size, pe::displayDepth);
}

// Expects readLayout to have run. Spans are added one per resource and one per section, in list
// order, so the indices FirstCover returns are indices into those lists, and the first listed wins
// where two overlap.
void buildIndexes(ProgramMap& map) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(map.resources.size());
    for (const auto& resource : map.resources)
        spans.emplace_back(resource.offset, resource.size);
    map.resourceAt = FirstCover(spans);
    spans.clear();
    for (const auto& section : map.sections) {
        spans.emplace_back(section.offset, section.size);
        map.lowestSectionOffset =
            std::min(map.lowestSectionOffset.value_or(section.offset), section.offset);
    }
    map.sectionAt = FirstCover(spans);

    map.owners.assign(map.resources.size(), std::nullopt);
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
        const bool desktop = map.desktopGroup == g;
        const auto& images = map.groupImages[g];
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (!images[i])
                continue;
            auto& owner = map.owners[*images[i]];
            // The first entry naming an image becomes its owner, but the desktop's group takes
            // over from any other. Once the desktop's group owns it, a later entry does not
            // replace that.
            if (!owner || (desktop && !owner->desktopGroup))
                owner = ImageOwner{g, i, desktop};
        }
    }

    if (!map.desktopGroup)
        return;
    const auto candidates = pe::candidatesOf(map.groups[*map.desktopGroup].entries);
    for (const auto size : pe::reportedSizes) {
        map.shownAt.emplace_back(size, pe::microsoftIconChoice(candidates, size));
        map.wineShownAt.emplace_back(size, pe::wineIconChoice(candidates, size));
    }
}

} // namespace

// The rule passed here must be the one buildIndexes used to fill the same table, or stored and
// freshly computed sizes would disagree.
std::optional<std::size_t> shownImage(const ProgramMap& map, std::uint32_t size) {
    return cached(map.shownAt, map, size, pe::microsoftIconChoice);
}

std::optional<std::size_t> wineShownImage(const ProgramMap& map, std::uint32_t size) {
    return cached(map.wineShownAt, map, size, pe::wineIconChoice);
}

namespace {

// Each group entry's RT_ICON resource, found by number and file offset, the first one listed
// winning.
void linkGroupImages(ProgramMap& map) {
    std::unordered_map<std::uint64_t, std::size_t> iconResources;
    for (std::size_t r = 0; r < map.resources.size(); ++r) {
        const auto& resource = map.resources[r];
        if (resource.iconImage && resource.id <= UINT16_MAX)
            iconResources.emplace((std::uint64_t{resource.offset} << 16) | resource.id, r);
    }
    for (const auto& group : map.groups) {
        auto& images = map.groupImages.emplace_back();
        images.reserve(group.entries.size());
        for (const auto& entry : group.entries) {
            std::optional<std::size_t> resource;
            if (entry.imageOffset) {
                const auto it = iconResources.find((*entry.imageOffset << 16) | entry.imageId);
                if (it != iconResources.end())
                    resource = it->second;
            }
            images.push_back(resource);
        }
    }
}

void readLayout(ProgramMap& map, pe::ByteSource& source) {
    const std::uint64_t fileSize = source.size();
    const auto headers = pe::readPeHeaders(source);
    if (!headers) {
        if (headers.error() != pe::PeError::NotPe)
            map.damage = pe::describe(headers.error());
        return;
    }
    map.pe = true;
    map.headers = *headers;
    map.pe32Plus = headers->pe32Plus;
    map.checksumOffset = static_cast<std::size_t>(headers->checkSumOffset);
    map.checksum = headers->checkSum;
    map.sectionsEnd =
        static_cast<std::size_t>(std::min<std::uint64_t>(headers->endOfSections, fileSize));
    map.sectionCount = headers->sections.size();
    for (const auto& section : headers->sections) {
        const auto size = sizeInFile(fileSize, section.rawOffset, section.rawSize);
        if (size > 0)
            map.sections.push_back({section.name, section.rawOffset, size});
        else
            map.emptySections.push_back({section.name, section.rawSize != 0});
    }

    // A damaged resource tree leaves the sections known; its matches count as section data.
    const auto resources = pe::readResources(source, *headers);
    if (!resources) {
        map.damage = pe::describe(resources.error());
        return;
    }
    for (const auto& entry : *resources) {
        if (!entry.fileOffset)
            continue;
        map.resources.push_back({typeText(entry.type), entry.name.text(), entry.language,
                                 static_cast<std::size_t>(*entry.fileOffset),
                                 sizeInFile(fileSize, *entry.fileOffset, entry.size),
                                 entry.type.isNumber && entry.type.number == pe::rtIcon,
                                 entry.name.isNumber ? entry.name.number : 0});
    }

    const auto groups = pe::readIconGroups(source, *headers);
    if (!groups) {
        map.damage = pe::describe(groups.error());
        return;
    }
    map.groups = *groups;
    linkGroupImages(map);
    map.desktopGroup = pe::desktopGroupIndex(map.groups);
}

} // namespace

// Neither index is checked, so both must be within the map's groups and that group's entries.
std::optional<std::size_t> imageResource(const ProgramMap& map, std::size_t group,
                                         std::size_t image) {
    return map.groupImages[group][image];
}

ProgramMap mapProgram(pe::ByteSource& source) {
    ProgramMap map;
    readLayout(map, source);
    // Runs even after an early stop in readLayout, so that whatever was read can still be looked
    // up.
    buildIndexes(map);
    return map;
}

} // namespace orvistan::analysis
