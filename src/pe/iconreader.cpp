#include "pe/iconreader.h"

#include "pe/directorywriter.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"

#include <algorithm>

namespace orvistan::pe {
namespace {

struct LocatedIcon {
    IconInfo info;
    std::size_t group = 0; // index into Located::groups
    std::uint64_t imageOffset = 0;
    std::uint32_t imageSize = 0;
    ImageFormat format;
};

// The chosen image of one icon, with its own header read; nullopt when that image is damaged.
std::optional<LocatedIcon> locate(ByteSource& source, std::string group,
                                  std::span<const IconDirEntry> entries) {
    const auto best = bestLargeIconEntry(entries);
    if (!best)
        return std::nullopt;
    const IconDirEntry& entry = entries[*best];
    // The desktop draws nothing when the image it chose is missing; neither does the browser.
    if (!entry.imageOffset || entry.imageSize == 0 || entry.imageSize > maxImageBytes)
        return std::nullopt;
    // At most imageProbeSize bytes are read, and fewer for a smaller image: one of 30 bytes is
    // fetched whole. This also keeps the start no longer than the total, as probeImage requires.
    const auto start =
        source.fetch(*entry.imageOffset, std::min<std::uint64_t>(entry.imageSize, imageProbeSize));
    if (!start)
        return std::nullopt;
    const auto format = probeImage(*start, entry.imageSize);
    if (!format)
        return std::nullopt;
    LocatedIcon icon;
    icon.info.group = std::move(group);
    // The reported size and depth come from the image's own header, which may disagree with the
    // directory entry that won the choice.
    icon.info.chosen = {format->width, format->height, format->bitCount, format->png};
    icon.imageOffset = *entry.imageOffset;
    icon.imageSize = entry.imageSize;
    icon.format = *format;
    return icon;
}

// `groups` and `icons` grow together, one directory per kept icon. When `damage` is set, both are
// empty.
struct Located {
    IconFileKind kind = IconFileKind::Program;
    std::vector<std::vector<IconDirEntry>> groups; // each icon's whole directory
    std::vector<LocatedIcon> icons;
    std::optional<PeError> damage;
};

std::optional<Located> locateAll(ByteSource& source) {
    Located located;
    if (auto entries = readIcoDirectory(source)) {
        located.kind = IconFileKind::IconFile;
        if (auto icon = locate(source, {}, *entries)) {
            located.icons.push_back(std::move(*icon));
            located.groups.push_back(std::move(*entries));
        }
        // A readable icon directory settles the kind of file, even when its chosen image is
        // unusable; the listing is then empty and the PE headers are not tried.
        return located;
    }
    const auto headers = readPeHeaders(source);
    if (!headers)
        return std::nullopt;
    const auto groups = readIconGroups(source, *headers);
    if (!groups) {
        located.damage = groups.error();
        return located;
    }
    for (const IconGroup& group : *groups) {
        if (auto icon = locate(source, group.name.text(), group.entries)) {
            // The index is taken before the push that fills it. Skipped groups use up no index, so
            // if the second of three groups is damaged, the third is listed as icon 1.
            icon->group = located.groups.size();
            located.icons.push_back(std::move(*icon));
            located.groups.push_back(group.entries);
        }
    }
    return located;
}

} // namespace

std::optional<IconListing> readIconListing(ByteSource& source) {
    auto located = locateAll(source);
    if (!located)
        return std::nullopt;
    IconListing listing;
    listing.kind = located->kind;
    listing.damage = located->damage;
    for (auto& icon : located->icons)
        listing.icons.push_back(std::move(icon.info));
    return listing;
}

std::optional<std::vector<IconInfo>> listIcons(ByteSource& source) {
    auto listing = readIconListing(source);
    if (!listing)
        return std::nullopt;
    // The move is explicit because a member of a local is otherwise copied on return. `damage` is
    // dropped here, so a program with a damaged resource directory looks like one without icons.
    return std::move(listing->icons);
}

std::optional<std::vector<std::uint8_t>> iconAsIcoFile(ByteSource& source, std::size_t index) {
    const auto located = locateAll(source);
    if (!located || index >= located->icons.size())
        return std::nullopt;
    const LocatedIcon& icon = located->icons[index];
    const auto image = source.fetch(icon.imageOffset, icon.imageSize);
    if (!image)
        return std::nullopt;
    // The directory entry is built from the image's own header, not copied from the group;
    // groupAsIcoFile does the opposite.
    return assembleIcoFile(icon.format, *image);
}

std::optional<std::vector<std::uint8_t>> groupAsIcoFile(ByteSource& source, std::size_t index) {
    const auto located = locateAll(source);
    if (!located || index >= located->icons.size())
        return std::nullopt;
    // Owns each image's bytes, since the writer is given only spans into them. `entry` points into
    // `located`, which lives until the function returns.
    struct Image {
        const IconDirEntry* entry;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Image> images;
    std::uint64_t total = 0;
    for (const IconDirEntry& entry : located->groups[located->icons[index].group]) {
        // Images that are not in the file cannot be kept; the rest go as they are.
        if (!entry.imageOffset || entry.imageSize == 0 || entry.imageSize > maxImageBytes)
            continue;
        // The total is checked before the fetch, so an oversized group is refused without loading
        // the image that exceeds the limit. Two images of 32 MiB just pass; one more byte makes
        // the whole call fail. Headers are not counted.
        total += entry.imageSize;
        if (total > maxIcoFileBytes)
            return std::nullopt;
        auto bytes = source.fetch(*entry.imageOffset, entry.imageSize);
        if (!bytes)
            return std::nullopt;
        images.push_back({&entry, std::move(*bytes)});
    }
    // The list is not empty here, because the chosen image passed the same test in locate. It no
    // longer grows either, so the spans stay valid through both of the writer's passes.
    return assembleIcoFile(images.size(), [&](std::size_t i) {
        const IconDirEntry& entry = *images[i].entry;
        return IcoFileImage{entry.width,  entry.height,   entry.colourCount,
                            entry.planes, entry.bitCount, images[i].bytes};
    });
}

// The desktop's extraction gives no icon for a file it cannot read; these say the same.
std::optional<std::vector<IconInfo>> listIcons(const std::filesystem::path& file) {
    // FileError is caught from opening and from later reads alike; other exceptions reach the
    // caller.
    try {
        const auto opened = storage::InputFile::open(file);
        InputFileSource source(opened);
        return listIcons(source);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> iconAsIcoFile(const std::filesystem::path& file,
                                                       std::size_t index) {
    try {
        const auto opened = storage::InputFile::open(file);
        InputFileSource source(opened);
        // The returned vector owns its bytes, so it remains usable after the file is closed.
        return iconAsIcoFile(source, index);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

} // namespace orvistan::pe
