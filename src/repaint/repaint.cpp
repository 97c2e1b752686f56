#include "repaint/repaint.h"

#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <tuple>

namespace orvistan::repaint {
namespace {

using pe::InputFileSource;

// No icon image is larger than 256 pixels a side; a header that says otherwise is damaged, and
// making a picture of its size would cost without end.
constexpr std::uint32_t largestSide = 1024;

// Groups may share one directory, so "all" could list far more images than the file holds; no
// real program comes near this many.
constexpr std::size_t mostImages = 65536;

// Enough of an image to read its header: BITMAPINFOHEADER, or a PNG's signature and IHDR.
constexpr std::size_t headerBytes = 40;

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct ImageHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    bool png = false;
};

// What the image's own header says; it, not the group's directory, is what a decoder draws.
std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> image) {
    const pe::ByteReader reader(image);
    if (const auto head = reader.bytes(0, sizeof pngSignature);
        head && std::equal(head->begin(), head->end(), std::begin(pngSignature))) {
        const auto width = reader.u32be(16), height = reader.u32be(20);
        if (!width || !height)
            return std::nullopt;
        return ImageHeader{*width, *height, 32, true};
    }
    const auto headerSize = reader.u32le(0), width = reader.u32le(4), height = reader.u32le(8);
    const auto depth = reader.u16le(14);
    if (!headerSize || *headerSize < 40 || !width || !height || !depth)
        return std::nullopt;
    // The height counts the colour rows and the mask rows.
    return ImageHeader{*width, *height / 2, *depth, false};
}

std::string groupText(const pe::IconGroup& group) {
    return group.name.text();
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

// The groups the request names, as indexes; the desktop's by the rule the desktop uses.
std::optional<std::vector<std::size_t>> chosenGroups(const std::vector<pe::IconGroup>& groups,
                                                     const std::string& wanted) {
    std::vector<std::size_t> chosen;
    if (wanted == "all") {
        for (std::size_t i = 0; i < groups.size(); ++i)
            chosen.push_back(i);
        return chosen;
    }
    if (wanted == "desktop") {
        if (const auto index = pe::desktopGroupIndex(groups))
            chosen.push_back(*index);
        return chosen;
    }
    // Resource names are compared without regard to case, as the loader does; a bare number
    // names the numbered group.
    for (const auto exact : {true, false}) {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const std::string text = groupText(groups[i]);
            const bool same = exact ? text == wanted : sameIgnoringCase(text, wanted);
            if (same ||
                (groups[i].name.isNumber && wanted == std::to_string(groups[i].name.number)))
                return std::vector<std::size_t>{i};
        }
    }
    return std::nullopt;
}

Encoded notFitting(const PlanRow& row, std::string why) {
    Encoded encoded;
    encoded.bitCount = row.depth;
    encoded.method = row.png ? Method::Png : Method::Bitmap;
    encoded.why = std::move(why);
    return encoded;
}

// Pictures already brought to a size, so that many images of one size scale once.
using PictureKey = std::tuple<std::size_t, Making, std::uint32_t, std::uint32_t>;

class Planner {
public:
    // offset: where these sources start in the outcome's list of every source.
    Planner(const std::vector<Source>& sources, std::size_t offset)
        : m_sources(sources), m_offset(offset) {}

    void fill(PlanRow& row, std::span<const std::uint8_t> image) {
        const Slot slot{row.width, row.height, image};
        // An .ico image of exactly this kind is the user's own work: it is taken as it is.
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            const Source& source = m_sources[i];
            if (!source.icoImage || source.width() != static_cast<int>(row.width) ||
                source.height() != static_cast<int>(row.height) || !sameKind(slot, source.icoBytes))
                continue;
            row.source = m_offset + i;
            row.making = Making::Exact;
            row.encoded.fits = true;
            row.encoded.bytes = source.icoBytes;
            row.encoded.method = Method::Copied;
            row.encoded.bitCount = row.depth;
            row.encoded.needed = image.size();
            return;
        }
        const auto choice = chooseSource(m_sources, row.width, row.height, row.depth);
        if (!choice) {
            row.encoded = notFitting(row, "there is no picture");
            return;
        }
        row.source = m_offset + choice->source;
        row.making = choice->making;
        const PictureKey key{choice->source, choice->making, row.width, row.height};
        auto it = m_pictures.find(key);
        if (it == m_pictures.end())
            it = m_pictures
                     .emplace(key, pictureFor(m_sources[choice->source], choice->making, row.width,
                                              row.height))
                     .first;
        // Whatever does not fit in a PNG image of some length fits in no shorter one of the
        // same kind, so an icon library's many PNG images of one size are tried once each.
        const pe::ByteReader reader(image);
        const UnfitKey unfitKey{key, reader.u8(24).value_or(0), reader.u8(25).value_or(0)};
        if (row.png) {
            if (const auto known = m_unfit.find(unfitKey);
                known != m_unfit.end() && image.size() <= known->second.first) {
                row.encoded = known->second.second;
                row.encoded.why = "it needs " + std::to_string(row.encoded.needed) +
                                  " bytes and holds " + std::to_string(image.size());
                return;
            }
        }
        row.encoded = encodeImage(slot, it->second);
        if (row.png && !row.encoded.fits && row.encoded.needed > image.size()) {
            auto& known = m_unfit[unfitKey];
            if (image.size() > known.first) {
                known.first = image.size();
                known.second = row.encoded;
            }
        }
        if (row.encoded.fits && row.encoded.bytes.size() != image.size()) {
            const auto made = row.encoded.bytes.size();
            row.encoded = notFitting(row, "the new image took " + std::to_string(made) +
                                              " bytes instead of " + std::to_string(image.size()));
            row.encoded.needed = made;
        }
    }

private:
    // A picture made for a size, and the PNG bit depth and colour type it is encoded at.
    using UnfitKey = std::tuple<PictureKey, std::uint8_t, std::uint8_t>;

    const std::vector<Source>& m_sources;
    std::size_t m_offset;
    std::map<PictureKey, QImage> m_pictures;
    std::map<UnfitKey, std::pair<std::size_t, Encoded>> m_unfit;
};

Outcome failure(Status status, std::filesystem::path path, std::string reason) {
    Outcome outcome;
    outcome.status = status;
    outcome.failurePath = std::move(path);
    outcome.failureReason = std::move(reason);
    return outcome;
}

Outcome run(const Request& request) {
    if (request.pictures.empty() && request.smallPictures.empty())
        return failure(Status::NoPictures, {}, {});
    auto pictures = loadPictures(request.pictures);
    if (pictures.failure)
        return failure(Status::PictureUnreadable, pictures.failure->path, pictures.failure->reason);
    auto smallPictures = loadPictures(request.smallPictures);
    if (smallPictures.failure)
        return failure(Status::PictureUnreadable, smallPictures.failure->path,
                       smallPictures.failure->reason);

    const auto original = storage::InputFile::open(request.original);
    InputFileSource source(original);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return failure(Status::NotAProgram, request.original, pe::describe(headers.error()));
    const auto groups = pe::readIconGroups(source, *headers);
    if (!groups)
        return failure(Status::NotAProgram, request.original, pe::describe(groups.error()));
    if (groups->empty())
        return failure(Status::NoIconGroup, request.original, {});
    const auto chosen = chosenGroups(*groups, request.group);
    if (!chosen || chosen->empty())
        return failure(Status::GroupNotFound, request.original, request.group);

    Outcome outcome;
    for (const auto* list : {&pictures.sources, &smallPictures.sources})
        for (const auto& picture : *list)
            outcome.sources.push_back({picture.path, picture.icoImage, picture.width(),
                                       picture.height(), picture.scalable()});

    std::size_t listed = 0;
    for (const std::size_t g : *chosen)
        listed += (*groups)[g].entries.size();
    if (listed > mostImages)
        return failure(Status::TooManyImages, request.original, std::to_string(listed));

    Planner large(pictures.sources.empty() ? smallPictures.sources : pictures.sources,
                  pictures.sources.empty() ? pictures.sources.size() : 0);
    Planner small(smallPictures.sources.empty() ? pictures.sources : smallPictures.sources,
                  smallPictures.sources.empty() ? 0 : pictures.sources.size());
    std::map<std::uint64_t, std::size_t> rowAtOffset;
    std::vector<std::size_t> toMake; // rows whose image is made, after every row is listed
    for (const std::size_t g : *chosen) {
        const pe::IconGroup& group = (*groups)[g];
        outcome.groups.push_back(groupText(group));
        for (std::size_t i = 0; i < group.entries.size(); ++i) {
            const pe::IconDirEntry& entry = group.entries[i];
            PlanRow row;
            row.group = groupText(group);
            row.index = i;
            row.imageId = entry.imageId;
            row.width = pe::storedSide(entry.width);
            row.height = pe::storedSide(entry.height);
            row.depth = entry.claimedDepth();
            row.offset = entry.imageOffset;
            row.length = entry.imageSize;
            if (!entry.imageOffset || entry.imageSize == 0) {
                row.encoded = notFitting(row, "its image is not in the file");
                outcome.rows.push_back(std::move(row));
                continue;
            }
            if (const auto it = rowAtOffset.find(*entry.imageOffset); it != rowAtOffset.end()) {
                row.sameAs = it->second;
                outcome.rows.push_back(std::move(row));
                continue;
            }
            rowAtOffset.emplace(*entry.imageOffset, outcome.rows.size());
            const auto head = original.read(*entry.imageOffset,
                                            std::min<std::size_t>(entry.imageSize, headerBytes));
            const auto header = readImageHeader(head);
            if (header) {
                row.width = header->width;
                row.height = header->height;
                row.depth = header->depth;
                row.png = header->png;
            }
            if (*entry.imageOffset > original.size() ||
                entry.imageSize > original.size() - *entry.imageOffset)
                row.encoded = notFitting(row, "its image runs past the end of the file");
            else if (!header)
                row.encoded = notFitting(row, "its image header cannot be read");
            else if (row.width == 0 || row.height == 0 || row.width > largestSide ||
                     row.height > largestSide)
                row.encoded = notFitting(row, "its header gives a size no icon has");
            else
                toMake.push_back(outcome.rows.size());
            outcome.rows.push_back(std::move(row));
        }
    }
    // The longest PNG images first, so that what does not fit there is known for shorter ones.
    std::stable_sort(toMake.begin(), toMake.end(), [&](std::size_t a, std::size_t b) {
        const PlanRow &x = outcome.rows[a], &y = outcome.rows[b];
        return x.png != y.png ? x.png : x.png && x.length > y.length;
    });
    for (const std::size_t index : toMake) {
        PlanRow& row = outcome.rows[index];
        Planner& planner = row.width <= 16 && row.height <= 16 ? small : large;
        planner.fill(row, original.read(*row.offset, row.length));
    }
    for (auto& row : outcome.rows) {
        if (!row.sameAs)
            continue;
        const PlanRow& first = outcome.rows[*row.sameAs];
        row.width = first.width;
        row.height = first.height;
        row.depth = first.depth;
        row.png = first.png;
        row.source = first.source;
        row.making = first.making;
        row.encoded = first.encoded;
        row.encoded.bytes.clear();
    }
    if (outcome.rows.empty())
        return failure(Status::NoImages, request.original, {});

    std::vector<storage::Patch> patches;
    bool unfitting = false;
    for (auto& row : outcome.rows) {
        if (!row.fits()) {
            unfitting = true;
            continue;
        }
        if (!row.sameAs)
            patches.push_back({*row.offset, row.encoded.bytes});
    }
    if (request.dryRun || !unfitting || request.skipUnfitting) {
        if (!patches.empty())
            outcome.integrity = analysis::completeIntegrity(original, original.size(), patches,
                                                            {request.fixChecksum});
    }
    if (request.dryRun) {
        outcome.status = Status::Planned;
        return outcome;
    }
    if (unfitting && !request.skipUnfitting) {
        outcome.status = Status::Unfitting;
        return outcome;
    }
    if (patches.empty()) {
        outcome.status = Status::NothingFits;
        return outcome;
    }
    try {
        const auto replaced =
            storage::replaceFile({&original, request.result, original.size(), std::move(patches)});
        outcome.notes = replaced.notes;
    } catch (const FileError& error) {
        Outcome written = failure(Status::FileFailure, error.path(), error.code().message());
        written.failureWhileWriting = error.operation() == FileError::Operation::Write;
        return written;
    }
    outcome.status = Status::Written;
    return outcome;
}

} // namespace

std::size_t Outcome::replacedCount() const {
    if (status != Status::Written)
        return 0;
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const PlanRow& row) { return row.fits(); }));
}

std::size_t Outcome::unfittingCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const PlanRow& row) { return !row.fits(); }));
}

Outcome repaint(const Request& request) {
    try {
        return run(request);
    } catch (const FileError& error) {
        return failure(Status::FileFailure, error.path(), error.code().message());
    } catch (const std::bad_alloc&) {
        return failure(Status::OutOfMemory, request.original, {});
    }
}

} // namespace orvistan::repaint
