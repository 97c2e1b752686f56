#include "repaint/repaint.h"

#include "pe/bytewriter.h"

#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/directorywriter.h"
#include "pe/groupchoice.h"
#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "repaint/budget.h"
#include "repaint/palette.h"
#include "repaint/pngencode.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvistan::repaint {
namespace {

using pe::InputFileSource;

// Groups may share one directory, so "all" could list far more images than the file holds; no
// real program comes near this many.
constexpr std::size_t mostImages = 65536;

// Linkers start each resource's data on a multiple of 4, 8 or 16 bytes and leave zeros between;
// a wider gap, or one holding anything, ends a group's run.
constexpr std::uint64_t widestGap = 15;
constexpr std::uint32_t widestAlignment = 16;

// The sizes desktops ask for: small and large icons, their steps on larger screens, and the file
// managers' view.
// A 32-bit image this large is smaller as a PNG, which every desktop that draws alpha decodes.
constexpr std::uint32_t pngFromSide = 48;
constexpr std::array<int, 5> paletteSizes{256, 128, 64, 32, 16};

std::string groupText(const pe::IconGroup& group) {
    return group.name.text();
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

// The sources for one range of sizes and the pictures made from them.
class Pictures {
public:
    // offset: where these sources start in the outcome's list of every source.
    Pictures(const std::vector<Source>& sources, std::size_t offset)
        : m_sources(sources), m_offset(offset) {}

    // An .ico image of exactly this size and kind (and, when length is given, this length): the
    // user's own work, taken as it is.
    std::optional<std::size_t> icoCopy(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> slot, bool anyLength) const {
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            const Source& source = m_sources[i];
            if (!source.icoImage || source.width() != static_cast<int>(width) ||
                source.height() != static_cast<int>(height))
                continue;
            if (sameKind({width, height, slot}, source.icoBytes))
                return i;
            if (anyLength && !source.icoBytes.empty()) {
                std::vector<std::uint8_t> sized(slot.begin(), slot.end());
                sized.resize(source.icoBytes.size(), 0);
                if (sized.size() >= pe::imageProbeSize &&
                    sameKind({width, height, sized}, source.icoBytes))
                    return i;
            }
        }
        return std::nullopt;
    }

    std::optional<Choice> choose(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t depth) const {
        return chooseSource(m_sources, width, height, depth);
    }

    const Rgba& picture(const Choice& choice, std::uint32_t width, std::uint32_t height) {
        const PictureKey key{choice.source, choice.making, width, height};
        auto it = m_pictures.find(key);
        if (it == m_pictures.end())
            it = m_pictures
                     .emplace(key,
                              pictureFor(m_sources[choice.source], choice.making, width, height))
                     .first;
        return it->second;
    }

    // The palettes of one picture at one size, quantised once for every image made of it.
    PaletteLadder* ladder(const Choice& choice, std::uint32_t width, std::uint32_t height) {
        const PictureKey key{choice.source, choice.making, width, height};
        auto& held = m_ladders[key];
        if (!held)
            held = paletteLadder(picture(choice, width, height));
        return held.get();
    }

    const Source& source(std::size_t i) const { return m_sources[i]; }
    std::size_t offset() const { return m_offset; }

private:
    const std::vector<Source>& m_sources;
    std::size_t m_offset;
    std::map<PictureKey, Rgba> m_pictures;
    std::map<PictureKey, std::unique_ptr<PaletteLadder>> m_ladders;
};

// What the plan does not show of a row: where its data entry and directory entry lie.
struct RowPlace {
    std::optional<std::uint64_t> dataEntry;
    std::uint32_t dataRva = 0;
    std::optional<std::uint64_t> directoryEntry; // of its GRPICONDIRENTRY
    pe::IconDirEntry entry;
    bool movable = false; // its own bytes, referred to once, in a run that can be divided
};

// The kind an image is made as.
struct Target {
    std::uint32_t side = 0; // width and height, for an image the layout gives a new size
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    bool png = false;
    bool changed = false; // not the kind the slot holds
};

// One way to make a row's image, made when first asked.
struct Option {
    Way way;
    Encoded encoded;
    std::optional<Png> png;  // a PNG's parts, to compress harder or stretch in place
    bool slotKind = false;   // a bitmap drawn into the slot's own header, at the slot's length
    bool optimistic = false; // way.bytes is what compressing hard will likely make of it
    bool gaveWay = false;    // an image no desktop draws, given a shorter colour table
};

// Compressing a large full-colour PNG hard makes it about an eighth shorter than its estimate
// (measured on drawn icons at 256 pixels: 12-14%); below this many bytes it is not worth the
// wait.
constexpr std::size_t hardFrom = 8192;

// GiveWay: an image no desktop draws, at its own size and depth with a shorter colour table.
enum class Recipe { Copy, SlotBitmap, FreshBitmap, Lossless, Indexed, GiveWay };

struct Step {
    Recipe recipe;
    int colours = 0;
};

Encoded fromPng(const Png& png, const PlanRow& row) {
    Encoded e;
    e.fits = true;
    e.bytes = png.bytes();
    e.method = png.lossless ? Method::Png : Method::PngFewerColours;
    e.bitCount = row.newDepth;
    e.colours = png.lossless ? 0 : png.colours;
    e.pngColourType = png.colourType;
    e.needed = png.size();
    return e;
}

int lossOf(int colours) {
    int loss = 1;
    for (int c = 256; c > colours; c /= 2)
        ++loss;
    return loss;
}

// The ways one row's image can be made for a target, best first.
class RowWays {
public:
    // undrawn: no desktop draws the image (a 4- or 8-bit one beside a 32-bit one of its size),
    // so its bytes are the first to go where the run is short, down to a table of two colours.
    RowWays(PlanRow& row, const Target& target, std::span<const std::uint8_t> slot,
            Pictures& pictures, std::uint64_t room, bool undrawn = false)
        : m_row(row), m_target(target), m_slot(slot), m_pictures(pictures), m_room(room) {
        if (!target.changed && pictures.icoCopy(target.width, target.height, slot, true))
            m_steps.push_back({Recipe::Copy});
        if (!target.png) {
            m_steps.push_back({target.changed ? Recipe::FreshBitmap : Recipe::SlotBitmap});
            if (undrawn && !target.changed && (target.depth == 4 || target.depth == 8)) {
                if (target.depth == 8)
                    m_steps.push_back({Recipe::GiveWay, 16});
                m_steps.push_back({Recipe::GiveWay, 2});
                return;
            }
            if (target.depth != 32 || std::min(target.width, target.height) < pngFromSide)
                return;
        }
        m_steps.push_back({Recipe::Lossless});
        for (const int colours : paletteSizes)
            m_steps.push_back({Recipe::Indexed, colours});
    }

    const Option* option(std::size_t k) {
        if (k >= m_steps.size())
            return nullptr;
        if (auto it = m_made.find(k); it != m_made.end())
            return it->second ? &*it->second : nullptr;
        auto& made = m_made[k];
        made = make(m_steps[k], k);
        return made ? &*made : nullptr;
    }

    // What the k-th way gives up, known from its recipe before it is made.
    std::optional<int> lossAt(std::size_t k) const {
        if (k >= m_steps.size())
            return std::nullopt;
        return m_steps[k].recipe == Recipe::Indexed ? lossOf(m_steps[k].colours) : 0;
    }

    // A way chosen on a likely length made for real: true when its length changed.
    bool settle(std::size_t k) {
        const Option* estimate = option(k);
        if (!estimate || !estimate->optimistic)
            return false;
        auto hard = harder(k);
        if (hard) {
            hard->optimistic = false;
            m_made[k] = std::move(*hard);
        } else {
            m_made[k]->way.bytes = m_made[k]->png->size();
            m_made[k]->optimistic = false;
        }
        return true;
    }

    // A PNG way made again with the most care: shorter, but a hundred times slower than its
    // estimate, so only for a way that could then fit.
    std::optional<Option> harder(std::size_t k) {
        if (const auto it = m_hard.find(k); it != m_hard.end())
            return it->second;
        return m_hard[k] = makeHarder(k);
    }

private:
    std::optional<Option> makeHarder(std::size_t k) {
        const Option* estimate = option(k);
        if (!estimate || !estimate->png)
            return std::nullopt;
        auto png = hardened(*estimate->png, picture());
        if (!png || png->size() >= estimate->png->size())
            return std::nullopt;
        Option out = *estimate;
        out.optimistic = false;
        out.way.bytes = png->size();
        out.encoded = fromPng(*png, m_row);
        out.png = std::move(png);
        return out;
    }

public:
    const Rgba& picture() {
        if (!m_choice)
            m_choice = m_pictures.choose(m_target.width, m_target.height, m_target.depth);
        static const Rgba none;
        return m_choice ? m_pictures.picture(*m_choice, m_target.width, m_target.height) : none;
    }
    std::optional<Choice> choice() {
        picture();
        return m_choice;
    }

private:
    std::optional<Option> make(const Step& step, std::size_t k) {
        Option out;
        switch (step.recipe) {
        case Recipe::Copy: {
            const auto i = m_pictures.icoCopy(m_target.width, m_target.height, m_slot, true);
            if (!i)
                return std::nullopt;
            out.encoded.fits = true;
            out.encoded.bytes = m_pictures.source(*i).icoBytes;
            out.encoded.method = Method::Copied;
            out.encoded.bitCount = m_target.depth;
            out.encoded.needed = out.encoded.bytes.size();
            out.way = {out.encoded.bytes.size(), 0};
            m_copied = *i;
            return out;
        }
        case Recipe::SlotBitmap:
            if (!choice())
                return std::nullopt;
            out.encoded = encodeImage({m_target.width, m_target.height, m_slot}, picture());
            out.slotKind = true;
            break;
        case Recipe::FreshBitmap:
            if (!choice())
                return std::nullopt;
            out.encoded = encodeBitmap(picture(), static_cast<std::uint16_t>(m_target.depth));
            break;
        case Recipe::GiveWay:
            if (!choice())
                return std::nullopt;
            out.encoded = encodeBitmap(picture(), static_cast<std::uint16_t>(m_target.depth),
                                       static_cast<std::uint32_t>(step.colours));
            out.gaveWay = true;
            break;
        case Recipe::Lossless:
        case Recipe::Indexed: {
            if (!choice())
                return std::nullopt;
            std::optional<Png> png;
            if (const auto ahead = m_ahead.find(k); ahead != m_ahead.end())
                png = ahead->second.get();
            else
                png = step.recipe == Recipe::Lossless
                          ? losslessPng(picture(), Effort::Estimate)
                          : indexedPng(picture(), step.colours, Effort::Estimate, ladder());
            if (!png)
                return std::nullopt;
            out.way = {png->size(), png->lossless ? 0 : lossOf(step.colours)};
            if (step.recipe == Recipe::Lossless && png->colourType != 3 &&
                png->size() >= hardFrom) {
                out.way.bytes = png->size() * 7 / 8;
                out.optimistic = true;
                // Made with care when the estimate overruns its own bytes but could fit the
                // run's: begun now, as it is then nearly always asked for.
                if (png->size() > m_slot.size() && png->size() * 4 / 5 <= m_room)
                    hardenAhead(*png);
                // Too long for its own bytes even so: the run is divided anew, and its first
                // palette is nearly always weighed; it is chosen on another thread meanwhile.
                if (out.way.bytes > m_slot.size() && k + 1 < m_steps.size() &&
                    m_steps[k + 1].recipe == Recipe::Indexed)
                    m_ahead.emplace(
                        k + 1,
                        std::async(std::launch::async, [&shown = picture(), ladder = ladder(),
                                                        colours = m_steps[k + 1].colours] {
                            return indexedPng(shown, colours, Effort::Estimate, ladder);
                        }));
            }
            out.encoded = fromPng(*png, m_row);
            out.png = std::move(png);
            return out;
        }
        }
        if (!out.encoded.fits)
            return std::nullopt;
        out.way = {out.encoded.bytes.size(), 0};
        return out;
    }

    // Every palette of the picture drawn from one quantising of it.
    PaletteLadder* ladder() {
        picture();
        return m_choice ? m_pictures.ladder(*m_choice, m_target.width, m_target.height) : nullptr;
    }

public:
    std::optional<std::size_t> m_copied; // the .ico source a Copy way takes

private:
    PlanRow& m_row;
    Target m_target;
    std::span<const std::uint8_t> m_slot;
    Pictures& m_pictures;
    std::uint64_t m_room; // the bytes of the run the image could likely take
    std::vector<Step> m_steps;
    std::map<std::size_t, std::optional<Option>> m_made;
    std::map<std::size_t, std::optional<Option>> m_hard;
    std::optional<Choice> m_choice;
    // Ways begun on other threads; last, so that they end before what they use goes.
    std::map<std::size_t, std::future<std::optional<Png>>> m_ahead;
};

Outcome failure(Status status, std::filesystem::path path, std::string reason) {
    Outcome outcome;
    outcome.status = status;
    outcome.failurePath = std::move(path);
    outcome.failureReason = std::move(reason);
    return outcome;
}

// The first step: the program's groups, the chosen ones' images, and where each lies.
struct Listing {
    std::vector<pe::IconGroup> groups;
    std::vector<std::size_t> chosen;
    std::vector<RowPlace> places;                                // per row
    std::vector<std::size_t> rowGroup;                           // per row: index into groups
    std::vector<std::size_t> toMake;                             // rows whose image is made
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaves; // every resource's bytes, sorted
};

std::optional<Outcome> listGroups(const Request& request, const storage::InputFile& original,
                                  Listing& listing, Outcome& outcome) {
    InputFileSource source(original);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return failure(Status::NotAProgram, request.original, pe::describe(headers.error()));
    auto groups = pe::readIconGroups(source, *headers);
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
    const auto leaves = pe::readResources(source, *headers);
    if (!leaves)
        return failure(Status::NotAProgram, request.original, pe::describe(leaves.error()));
    for (const auto& leaf : *leaves)
        if (leaf.fileOffset && leaf.size > 0)
            listing.leaves.emplace_back(*leaf.fileOffset, *leaf.fileOffset + leaf.size);
    std::sort(listing.leaves.begin(), listing.leaves.end());
    listing.groups = std::move(*groups);
    listing.chosen = *chosen;

    // How many directory entries, in every group and every language of it, name each image's
    // bytes: an image another directory names cannot move, as that directory is not rewritten.
    // Directories too many to read leave every image where it is.
    std::map<std::uint64_t, std::size_t> references;
    const auto everyLanguage = pe::readIconGroups(source, *headers, pe::GroupLanguages::Every);
    for (const auto& group : everyLanguage ? *everyLanguage : listing.groups)
        for (const auto& entry : group.entries)
            if (entry.imageOffset)
                references[*entry.imageOffset] += everyLanguage ? 1u : 2u;

    // The bytes of each image to be made, start to end: an image whose bytes overlap another's
    // (not the very same bytes, which are made once) is refused, so that crafted entries over
    // one long range cannot each be made at its full length.
    std::map<std::uint64_t, std::uint64_t> madeBytes;
    const auto overlapsMade = [&](std::uint64_t at, std::uint64_t end) {
        const auto after = madeBytes.lower_bound(at);
        if (after != madeBytes.end() && after->first < end)
            return true;
        return after != madeBytes.begin() && std::prev(after)->second > at;
    };

    std::map<std::uint64_t, std::size_t> rowAtOffset;
    for (const std::size_t g : listing.chosen) {
        const pe::IconGroup& group = listing.groups[g];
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
            RowPlace place;
            place.entry = entry;
            place.dataEntry = entry.dataEntryOffset;
            place.dataRva = entry.dataRva;
            if (group.fileOffset)
                place.directoryEntry = *group.fileOffset + 6 + 14 * std::uint64_t{i};
            const auto push = [&] {
                outcome.rows.push_back(std::move(row));
                listing.places.push_back(place);
                listing.rowGroup.push_back(g);
            };
            if (!entry.imageOffset || entry.imageSize == 0) {
                row.encoded = notFitting(row, "its image is not in the file");
                push();
                continue;
            }
            if (const auto it = rowAtOffset.find(*entry.imageOffset); it != rowAtOffset.end()) {
                row.sameAs = it->second;
                push();
                continue;
            }
            rowAtOffset.emplace(*entry.imageOffset, outcome.rows.size());
            const bool inFile = *entry.imageOffset <= original.size() &&
                                entry.imageSize <= original.size() - *entry.imageOffset;
            const auto head =
                inFile ? original.read(*entry.imageOffset,
                                       std::min<std::size_t>(entry.imageSize, pe::imageProbeSize))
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
            else if (overlapsMade(*entry.imageOffset, *entry.imageOffset + entry.imageSize))
                row.encoded = notFitting(row, "its bytes overlap another image's");
            else {
                madeBytes.emplace(*entry.imageOffset, *entry.imageOffset + entry.imageSize);
                listing.toMake.push_back(outcome.rows.size());
                place.movable =
                    references[*entry.imageOffset] == 1 && place.dataEntry && place.directoryEntry;
            }
            push();
        }
    }
    if (outcome.rows.empty())
        return failure(Status::NoImages, request.original, {});
    return std::nullopt;
}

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

bool aloneInItsBytes(const Listing& listing, std::uint64_t offset, std::uint64_t end) {
    const auto& leaves = listing.leaves;
    auto it = std::lower_bound(leaves.begin(), leaves.end(), std::pair{offset, std::uint64_t{0}});
    // Exactly one leaf holds these bytes: the image's own.
    if (it == leaves.end() || it->first != offset || it->second != end)
        return false;
    if (it != leaves.begin() && std::prev(it)->second > offset)
        return false;
    return std::next(it) == leaves.end() || std::next(it)->first >= end;
}

std::vector<Run> findRuns(const Listing& listing, const std::vector<PlanRow>& rows,
                          const storage::InputFile& original) {
    std::vector<Run> runs;
    std::map<std::size_t, std::vector<std::size_t>> byGroup;
    for (const std::size_t r : listing.toMake)
        if (listing.places[r].movable)
            byGroup[listing.rowGroup[r]].push_back(r);
    for (auto& [group, members] : byGroup) {
        std::sort(members.begin(), members.end(),
                  [&](std::size_t a, std::size_t b) { return *rows[a].offset < *rows[b].offset; });
        Run run;
        const auto close = [&] {
            if (!run.rows.empty())
                runs.push_back(std::move(run));
            run = Run{};
        };
        for (const std::size_t r : members) {
            const std::uint64_t at = *rows[r].offset, end = at + rows[r].length;
            if (!aloneInItsBytes(listing, at, end)) {
                close();
                continue;
            }
            bool joins = !run.rows.empty();
            if (joins) {
                const std::uint64_t runEnd = run.offset + run.length;
                joins = at >= runEnd && at - runEnd <= widestGap &&
                        listing.places[r].dataRva - run.rva == at - run.offset;
                if (joins && at > runEnd) {
                    const auto gap = original.read(runEnd, static_cast<std::size_t>(at - runEnd));
                    joins =
                        std::all_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b == 0; });
                }
                // No other resource's bytes lie in the gap.
                const auto next = std::lower_bound(listing.leaves.begin(), listing.leaves.end(),
                                                   std::pair{runEnd, std::uint64_t{0}});
                joins = joins && (next == listing.leaves.end() || next->first >= at);
            }
            if (!joins) {
                close();
                run.group = group;
                run.offset = at;
                run.rva = listing.places[r].dataRva;
            }
            run.rows.push_back(r);
            run.length = end - run.offset;
        }
        close();
    }
    for (auto& run : runs) {
        std::uint32_t alignment = widestAlignment;
        for (const std::size_t r : run.rows)
            while (alignment > 1 && listing.places[r].dataRva % alignment != 0)
                alignment /= 2;
        run.alignment = alignment;
    }
    return runs;
}

// The rows of a group that no desktop draws on a true-colour display, by either rule, and the
// standard sizes it lacks.
std::vector<std::size_t> undrawn(const Listing& listing, const std::vector<PlanRow>& rows,
                                 std::size_t group, std::size_t firstRow) {
    const auto& entries = listing.groups[group].entries;
    std::vector<pe::IconCandidate> candidates;
    for (const auto& entry : entries)
        candidates.push_back(entry.candidate());
    std::vector<bool> drawn(entries.size(), false);
    for (std::uint32_t size = 1; size <= 256; ++size) {
        if (const auto i = pe::microsoftIconChoice(candidates, size))
            drawn[*i] = true;
        if (const auto i = pe::wineIconChoice(candidates, size))
            drawn[*i] = true;
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!drawn[i] && firstRow + i < rows.size())
            out.push_back(firstRow + i);
    return out;
}

Target ownTarget(const PlanRow& row) {
    return {0, row.width, row.height, row.depth, row.png, false};
}

Target sizedTarget(std::uint32_t side) {
    return {side, side, side, 32, side >= 256, true};
}

// What one group's runs share while each is planned: the sizes it has (first its own square ones,
// then those its runs gave), and its rows no desktop draws.
struct GroupLayout {
    std::set<std::uint32_t> sides;
    std::vector<std::size_t> undrawn;
};

struct RunPlan {
    Division division;
    std::map<std::size_t, Target> targets; // per row
};

// The ways of making an image at a size the layout gives it, shared by every run that tries the
// size: they depend on the size alone, so each is made once however many runs weigh it.
class SizedWays {
public:
    // room: what the first image to try the size could likely take of its run.
    RowWays& ways(std::uint32_t side, std::span<const std::uint8_t> slot, Pictures& pictures,
                  std::uint64_t room) {
        auto& held = m_held[side];
        if (!held) {
            held = std::make_unique<Held>();
            held->slot.assign(slot.begin(), slot.end());
            held->ways.emplace(held->row, sizedTarget(side), held->slot, pictures, room);
        }
        return *held->ways;
    }

private:
    struct Held {
        PlanRow row; // a stand-in: nothing of the row it is tried for shapes its ways
        std::vector<std::uint8_t> slot;
        std::optional<RowWays> ways;
    };
    std::map<std::uint32_t, std::unique_ptr<Held>> m_held;
};

// The second step: each run's images made the best ways its bytes allow, the layout given the
// sizes the group lacks when that costs the others no colours.
class RunPlanner {
public:
    RunPlanner(Run& run, std::vector<PlanRow>& rows, const storage::InputFile& original,
               Pictures& large, Pictures& small, SizedWays& sized)
        : m_run(run), m_rows(rows), m_large(large), m_small(small), m_sized(sized) {
        for (const std::size_t r : run.rows) {
            m_slots[r] = original.read(*rows[r].offset, rows[r].length);
            m_slotBytes += m_slots[r].size();
        }
    }

    RowWays& ways(std::size_t r, const Target& target) {
        if (target.changed)
            return m_sized.ways(target.side, m_slots[r],
                                target.width <= 16 && target.height <= 16 ? m_small : m_large,
                                room(r));
        const auto key = std::pair{r, target.side};
        auto it = m_ways.find(key);
        if (it == m_ways.end()) {
            Pictures& pictures = target.width <= 16 && target.height <= 16 ? m_small : m_large;
            it = m_ways
                     .emplace(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(m_rows[r], target, m_slots[r], pictures,
                                                    room(r), m_undrawn.contains(r)))
                     .first;
        }
        return it->second;
    }

    RunPlan plan(const std::map<std::size_t, Target>& targets) {
        RunPlan out;
        out.targets = targets;
        const auto& rows = m_run.rows;
        const Ways w = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
            const Option* option = ways(rows[i], targets.at(rows[i])).option(k);
            return option ? std::optional<Way>(option->way) : std::nullopt;
        };
        const Losses losses = [&](std::size_t i, std::size_t k) {
            return ways(rows[i], targets.at(rows[i])).lossAt(k);
        };
        out.division = divide(rows.size(), w, m_run.length, m_run.alignment, losses);
        return out;
    }

    std::span<const std::uint8_t> slot(std::size_t r) { return m_slots[r]; }

    // The rows no desktop draws, before any way is asked for.
    void setUndrawn(const std::vector<std::size_t>& rows) {
        m_undrawn.insert(rows.begin(), rows.end());
    }

    // Whether the run could hold an image of this side made some way that gives up no more than
    // allowed: else a trial of the side is not worth dividing the run for.
    bool mayHold(std::size_t r, std::uint32_t side, int allowed) {
        RowWays& sized = ways(r, sizedTarget(side));
        for (std::size_t k = 0; const auto loss = sized.lossAt(k); ++k) {
            if (*loss > allowed)
                continue;
            if (const Option* option = sized.option(k); option && option->way.bytes <= m_run.length)
                return true;
        }
        return false;
    }

private:
    // What an image could likely take of the run: the others seldom shrink below half their
    // bytes. Only a guess of which ways to begin compressing hard ahead.
    std::uint64_t room(std::size_t r) {
        const std::uint64_t others = (m_slotBytes - m_slots[r].size()) / 2;
        return m_run.length > others ? m_run.length - others : 0;
    }

    Run& m_run;
    std::vector<PlanRow>& m_rows;
    Pictures& m_large;
    Pictures& m_small;
    SizedWays& m_sized;
    std::map<std::size_t, std::vector<std::uint8_t>> m_slots;
    std::uint64_t m_slotBytes = 0;
    std::map<std::pair<std::size_t, std::uint32_t>, RowWays> m_ways;
    std::set<std::size_t> m_undrawn;
};

std::string tradeText(const PlanRow& row, const Option& option) {
    const std::string image = "image " + std::to_string(row.index + 1) + " (" +
                              std::to_string(row.newWidth) + "x" + std::to_string(row.newHeight) +
                              ")";
    if (option.gaveWay)
        return image +
               ", which no desktop draws, gave way: " + std::to_string(option.encoded.colours) +
               " colours in " + std::to_string(option.way.bytes) + " bytes";
    if (option.encoded.method == Method::PngFewerColours)
        return image + " took " + std::to_string(option.encoded.colours) + " colours in " +
               std::to_string(option.way.bytes) + " bytes";
    return image + " became a PNG of " + std::to_string(option.way.bytes) + " bytes";
}

// The image of one row made in its own bytes, as they stand (an image another group shares, or
// one outside any run).
void fillInPlace(PlanRow& row, std::span<const std::uint8_t> image, Pictures& pictures) {
    row.newWidth = row.width;
    row.newHeight = row.height;
    row.newDepth = row.depth;
    row.newPng = row.png;
    if (const auto i = pictures.icoCopy(row.width, row.height, image, false)) {
        row.source = pictures.offset() + *i;
        row.making = Making::Exact;
        row.encoded.fits = true;
        row.encoded.bytes = pictures.source(*i).icoBytes;
        row.encoded.method = Method::Copied;
        row.encoded.bitCount = row.depth;
        row.encoded.needed = image.size();
        return;
    }
    const auto choice = pictures.choose(row.width, row.height, row.depth);
    if (!choice) {
        row.encoded = notFitting(row, "there is no picture");
        return;
    }
    row.source = pictures.offset() + choice->source;
    row.making = choice->making;
    row.encoded = encodeImage({row.width, row.height, image},
                              pictures.picture(*choice, row.width, row.height));
    if (row.encoded.fits && row.encoded.bytes.size() != image.size()) {
        const auto made = row.encoded.bytes.size();
        row.encoded = notFitting(row, "the new image took " + std::to_string(made) +
                                          " bytes instead of " + std::to_string(image.size()));
        row.encoded.needed = made;
    }
}

struct Landing {
    std::vector<storage::Patch> patches;
};

// One run's steps: plan its division (giving the group the sizes it lacks), make the chosen
// ways, and land them in the run's bytes, its images' data entries and its directory.
class RunStep {
public:
    RunStep(Run& run, Outcome& outcome, const Listing& listing, const storage::InputFile& original,
            Pictures& large, Pictures& small, SizedWays& sized)
        : m_run(run), m_rows(outcome.rows), m_listing(listing), m_large(large), m_small(small),
          m_planner(run, outcome.rows, original, large, small, sized) {
        m_budget.group = m_rows[run.rows.front()].group;
        m_budget.offset = run.offset;
        m_budget.length = run.length;
        m_budget.alignment = run.alignment;
        m_budget.rows = run.rows;
    }

    // The division with every image at its own kind; unless the layout is kept, images no
    // desktop draws then become the sizes the group lacks, one by one, while that costs the
    // others no colours. Ways chosen on likely lengths are made for real and the run divided
    // again with them. False when the images do not fit the run together.
    bool plan(bool keepLayout, const GroupLayout& layout) {
        std::map<std::size_t, Target> targets;
        for (const std::size_t r : m_run.rows)
            targets[r] = ownTarget(m_rows[r]);
        m_planner.setUndrawn(layout.undrawn);
        m_chosen = m_planner.plan(targets);
        if (!keepLayout && m_chosen.division.fits)
            giveLackingSizes(layout);
        settle();
        m_budget.used = m_chosen.division.used;
        return m_chosen.division.fits;
    }

    // Nothing shares the run out: each image tries its own bytes, as it stands.
    void eachInPlace(std::size_t budgetIndex, Landing& landing) {
        for (const std::size_t r : m_run.rows) {
            PlanRow& row = m_rows[r];
            fillInPlace(row, m_planner.slot(r),
                        row.width <= 16 && row.height <= 16 ? m_small : m_large);
            row.budget = budgetIndex;
            if (row.fits()) {
                row.newOffset = row.offset;
                row.newLength = row.length;
                landing.patches.push_back({*row.offset, row.encoded.bytes});
            }
        }
    }

    // The chosen ways made and landed.
    void makeAndLand(std::size_t budgetIndex, Landing& landing) {
        makeChosen();
        land(describeRows(), budgetIndex, landing);
    }

    Budget takeBudget() { return std::move(m_budget); }

private:
    void giveLackingSizes(const GroupLayout& layout) {
        std::vector<std::uint32_t> lacking;
        for (const auto side : standardSides)
            if (!layout.sides.contains(side))
                lacking.push_back(side);
        std::vector<std::size_t> spare;
        for (const std::size_t r : layout.undrawn)
            if (m_chosen.targets.contains(r))
                spare.push_back(r);
        const int allowed = std::max(1, m_chosen.division.worstLoss);
        std::size_t next = 0;
        for (const auto side : lacking) {
            if (next >= spare.size())
                break;
            if (!m_planner.mayHold(spare[next], side, allowed))
                continue;
            auto trial = m_chosen.targets;
            trial[spare[next]] = sizedTarget(side);
            RunPlan tried = m_planner.plan(trial);
            if (tried.division.fits && tried.division.worstLoss <= allowed) {
                m_chosen = std::move(tried);
                ++next;
            }
        }
    }

    RowWays& waysOf(std::size_t i) {
        return m_planner.ways(m_run.rows[i], m_chosen.targets.at(m_run.rows[i]));
    }

    void settle() {
        for (int round = 0; round < 4 && m_chosen.division.fits; ++round) {
            bool settled = false;
            for (std::size_t i = 0; i < m_run.rows.size(); ++i)
                settled = waysOf(i).settle(m_chosen.division.chosen[i]) || settled;
            if (!settled)
                break;
            m_chosen = m_planner.plan(m_chosen.targets);
        }
    }

    std::uint64_t used() const {
        std::vector<std::size_t> sizes;
        for (const auto& option : m_made)
            sizes.push_back(option.way.bytes);
        return laidOut(sizes, m_run.alignment);
    }

    bool anyLost() const {
        return std::any_of(m_made.begin(), m_made.end(),
                           [](const Option& option) { return option.way.loss > 0; });
    }

    // The images that gave up colours, the last first, take back the better ways the spare
    // bytes hold once those are compressed hard.
    void winBack() {
        std::vector<std::size_t> traded = m_chosen.division.traded;
        std::reverse(traded.begin(), traded.end());
        std::set<std::size_t> refined;
        for (const std::size_t i : traded) {
            if (!refined.insert(i).second || m_made[i].way.loss == 0)
                continue;
            RowWays& ways = waysOf(i);
            for (std::size_t k = 0; k < m_chosen.division.chosen[i]; ++k) {
                const Option* estimate = ways.option(k);
                const std::uint64_t spare = m_run.length - used();
                // Compressing hard takes off a fifth at the most.
                if (!estimate || estimate->way.bytes * 4 / 5 > m_made[i].way.bytes + spare)
                    continue;
                const auto hard = ways.harder(k);
                if (!hard)
                    continue;
                const Option kept = m_made[i];
                m_made[i] = *hard;
                if (used() <= m_run.length) {
                    m_chosen.division.chosen[i] = k;
                    break;
                }
                m_made[i] = kept;
            }
        }
    }

    // Each image in the way chosen. Some image gave up colours: the ways it gave up, compressed
    // hard, may fit after all; failing that, every PNG compressed hard leaves more bytes to win
    // them back with.
    void makeChosen() {
        for (std::size_t i = 0; i < m_run.rows.size(); ++i)
            m_made.push_back(*waysOf(i).option(m_chosen.division.chosen[i]));
        if (anyLost())
            winBack();
        if (anyLost()) {
            for (std::size_t i = 0; i < m_made.size(); ++i)
                if (m_made[i].png)
                    if (auto hard = waysOf(i).harder(m_chosen.division.chosen[i]))
                        m_made[i] = std::move(*hard);
            winBack();
        }
        if (!anyLost())
            giveBack();
    }

    // Made for real, the images may leave bytes over that the division, on estimates, did not
    // see: once no image gives up colours, those that no desktop draws and gave way take back
    // the best of their ways that fit, the last to give way first.
    void giveBack() {
        std::vector<std::size_t> traded = m_chosen.division.traded;
        std::reverse(traded.begin(), traded.end());
        std::set<std::size_t> done;
        for (const std::size_t i : traded) {
            if (!done.insert(i).second || !m_made[i].gaveWay)
                continue;
            RowWays& ways = waysOf(i);
            for (std::size_t k = 0; k < m_chosen.division.chosen[i]; ++k) {
                const Option* better = ways.option(k);
                if (!better || better->optimistic || better->way.loss > 0)
                    continue;
                if (used() - m_made[i].way.bytes + better->way.bytes <= m_run.length) {
                    m_made[i] = *better;
                    m_chosen.division.chosen[i] = k;
                    break;
                }
            }
        }
    }

    // What became of each image and where its picture came from; true when every image fits
    // its own bytes as it is, so that nothing moves.
    bool describeRows() {
        bool inPlace = true;
        for (std::size_t i = 0; i < m_run.rows.size(); ++i) {
            PlanRow& row = m_rows[m_run.rows[i]];
            const Target& target = m_chosen.targets.at(m_run.rows[i]);
            RowWays& ways = waysOf(i);
            Option& option = m_made[i];
            row.newWidth = target.width;
            row.newHeight = target.height;
            row.newDepth = target.depth;
            // A copied image is the kind its own bytes are; a made one is a PNG when made as one.
            row.newPng = option.encoded.method == Method::Copied
                             ? pe::startsAsPng(option.encoded.bytes)
                             : option.png.has_value();
            row.resized = target.changed;
            const Pictures& pictures =
                target.width <= 16 && target.height <= 16 ? m_small : m_large;
            if (const auto choice = ways.choice();
                choice && option.encoded.method != Method::Copied) {
                row.source = pictures.offset() + choice->source;
                row.making = choice->making;
            } else if (ways.m_copied) {
                row.source = pictures.offset() + *ways.m_copied;
                row.making = Making::Exact;
            }
            if (target.changed || row.newPng != row.png)
                inPlace = false;
            else if (option.png) {
                if (auto padded = paddedPng(*option.png, row.length))
                    option.encoded.bytes = std::move(*padded);
                else
                    inPlace = false;
            } else if (option.encoded.bytes.size() != row.length) {
                inPlace = false;
            }
        }
        if (!inPlace)
            for (auto& option : m_made)
                if (option.png)
                    option.encoded.bytes = option.png->bytes();
        return inPlace;
    }

    // The patches: each image in its own bytes, or the run written anew (images in file order,
    // each on the run's alignment, zeros between) with each image's data entry (RVA and size)
    // and directory entry.
    void land(bool inPlace, std::size_t budgetIndex, Landing& landing) {
        std::vector<std::size_t> sizes;
        for (const auto& option : m_made)
            sizes.push_back(option.encoded.bytes.size());
        m_budget.used = laidOut(sizes, m_run.alignment);
        m_budget.divided = !inPlace;
        std::set<std::size_t> told;
        for (const std::size_t i : m_chosen.division.traded)
            if (told.insert(i).second && m_chosen.division.chosen[i] > 0)
                m_budget.trades.push_back(tradeText(m_rows[m_run.rows[i]], m_made[i]));
        if (m_budget.used > m_run.length) {
            // Made with care, the images came out longer than their estimates: kept as they are.
            for (const std::size_t r : m_run.rows) {
                PlanRow& row = m_rows[r];
                row.encoded =
                    notFitting(row, "the images of its run need " + std::to_string(m_budget.used) +
                                        " bytes of " + std::to_string(m_run.length));
                row.budget = budgetIndex;
            }
            return;
        }

        std::vector<std::uint8_t> bytes(inPlace ? 0 : m_run.length, 0);
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < m_made.size(); ++i) {
            const std::size_t r = m_run.rows[i];
            PlanRow& row = m_rows[r];
            row.encoded = std::move(m_made[i].encoded);
            row.budget = budgetIndex;
            if (inPlace) {
                row.newOffset = row.offset;
                row.newLength = row.length;
                landing.patches.push_back({*row.offset, row.encoded.bytes});
                continue;
            }
            if (i > 0)
                at = (at + m_run.alignment - 1) / m_run.alignment * m_run.alignment;
            std::copy(row.encoded.bytes.begin(), row.encoded.bytes.end(),
                      bytes.begin() + static_cast<long>(at));
            row.newOffset = m_run.offset + at;
            row.newLength = static_cast<std::uint32_t>(row.encoded.bytes.size());
            const RowPlace& place = m_listing.places[r];
            std::vector<std::uint8_t> dataEntry(8);
            pe::put32le(dataEntry, 0, m_run.rva + static_cast<std::uint32_t>(at));
            pe::put32le(dataEntry, 4, row.newLength);
            landing.patches.push_back({*place.dataEntry, std::move(dataEntry)});
            // The directory entry: width, height, colour count, reserved, planes, bit count,
            // bytes; the image's number after them stays.
            std::vector<std::uint8_t> entry = pe::entryFieldBytes(
                {pe::directorySide(row.newWidth), pe::directorySide(row.newHeight),
                 row.resized ? std::uint8_t{0} : place.entry.colourCount,
                 row.resized ? std::uint16_t{1} : place.entry.planes,
                 row.resized ? static_cast<std::uint16_t>(row.newDepth) : place.entry.bitCount,
                 row.newLength});
            landing.patches.push_back({*place.directoryEntry, std::move(entry)});
            at += row.newLength;
        }
        if (!inPlace)
            landing.patches.push_back({m_run.offset, std::move(bytes)});
    }

    Run& m_run;
    std::vector<PlanRow>& m_rows;
    const Listing& m_listing;
    Pictures& m_large;
    Pictures& m_small;
    RunPlanner m_planner;
    RunPlan m_chosen;
    std::vector<Option> m_made;
    Budget m_budget;
};

// Every run planned, its images made and landed; then the images outside any run, each in its
// own bytes as it stands.
void planAndEncode(const Request& request, Listing& listing, Outcome& outcome,
                   const storage::InputFile& original, Pictures& large, Pictures& small,
                   Landing& landing) {
    auto runs = findRuns(listing, outcome.rows, original);
    std::set<std::size_t> inRun;
    for (const auto& run : runs)
        inRun.insert(run.rows.begin(), run.rows.end());

    // The first row of each chosen group, to find a group's rows from its entries.
    std::map<std::size_t, std::size_t> firstRow;
    for (std::size_t r = 0; r < outcome.rows.size(); ++r)
        firstRow.try_emplace(listing.rowGroup[r], r);

    std::map<std::size_t, GroupLayout> layouts;
    SizedWays sized;
    for (auto& run : runs) {
        auto [it, first] = layouts.try_emplace(run.group);
        GroupLayout& layout = it->second;
        if (first) {
            for (const auto& entry : listing.groups[run.group].entries)
                if (entry.width == entry.height)
                    layout.sides.insert(pe::storedSide(entry.width));
            layout.undrawn = undrawn(listing, outcome.rows, run.group, firstRow[run.group]);
        }
        RunStep step(run, outcome, listing, original, large, small, sized);
        const std::size_t budgetIndex = outcome.budgets.size();
        if (step.plan(request.keepLayout, layout))
            step.makeAndLand(budgetIndex, landing);
        else
            step.eachInPlace(budgetIndex, landing);
        outcome.budgets.push_back(step.takeBudget());
        // A size this run gave the group is one the group's later runs no longer lack.
        for (const std::size_t r : run.rows)
            if (outcome.rows[r].resized && outcome.rows[r].fits())
                layout.sides.insert(outcome.rows[r].newWidth);
    }

    for (const std::size_t r : listing.toMake) {
        if (inRun.contains(r))
            continue;
        PlanRow& row = outcome.rows[r];
        fillInPlace(row, original.read(*row.offset, row.length),
                    row.width <= 16 && row.height <= 16 ? small : large);
        if (row.fits()) {
            row.newOffset = row.offset;
            row.newLength = row.length;
            landing.patches.push_back({*row.offset, row.encoded.bytes});
        }
    }
    for (auto& row : outcome.rows) {
        if (!row.sameAs)
            continue;
        const PlanRow& first = outcome.rows[*row.sameAs];
        row.width = first.width;
        row.height = first.height;
        row.depth = first.depth;
        row.png = first.png;
        row.newWidth = first.newWidth;
        row.newHeight = first.newHeight;
        row.newDepth = first.newDepth;
        row.newPng = first.newPng;
        row.newOffset = first.newOffset;
        row.newLength = first.newLength;
        row.source = first.source;
        row.making = first.making;
        row.encoded = first.encoded;
        row.encoded.bytes.clear();
    }
}

} // namespace

namespace {

// Whether the user may write path; on Windows, whether it is not read-only.
bool writable(const std::filesystem::path& path) {
#if defined(_WIN32)
    return ::_waccess(path.c_str(), 2) == 0;
#else
    return ::access(path.c_str(), W_OK) == 0;
#endif
}

} // namespace

std::optional<std::string> unwritable(const std::filesystem::path& result) {
    std::filesystem::path folder = result.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return "its folder " + folder.string() + " does not exist";
    if (!writable(folder))
        return "its folder " + folder.string() + " cannot be written to";
    if (std::filesystem::exists(result, error) && !writable(result) &&
        std::filesystem::is_regular_file(result, error))
        return "it cannot be written to";
    return std::nullopt;
}

namespace {

// The last step: the patches checked for what the file's own checks need, then written.
Outcome land(const Request& request, const storage::InputFile& original,
             std::vector<storage::Patch> patches, Outcome outcome) {
    bool unfitting = false;
    for (const auto& row : outcome.rows)
        unfitting = unfitting || (!row.fits() && !row.sameAs);
    if (request.dryRun || !unfitting || request.skipUnfitting) {
        if (!patches.empty())
            outcome.integrity = integrity::completeIntegrity(original, original.size(), patches,
                                                             {request.fixChecksum});
    }
    if (request.dryRun) {
        outcome.resultUnwritable = unwritable(request.result);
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
        // A file cut short while it is copied is a failure to read it, whichever file it is.
        written.failureWhileWriting = error.operation() == FileError::Operation::Write;
        return written;
    }
    outcome.status = Status::Written;
    return outcome;
}

Outcome runWith(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures, const storage::InputFile& original);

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
    return runWith(request, pictures, smallPictures, original);
}

Outcome runWith(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures, const storage::InputFile& original) {
    Outcome outcome;
    Listing listing;
    if (auto failed = listGroups(request, original, listing, outcome))
        return std::move(*failed);
    for (const auto* list : {&pictures.sources, &smallPictures.sources})
        for (const auto& picture : *list)
            outcome.sources.push_back({picture.path, picture.icoImage, picture.width(),
                                       picture.height(), picture.scalable()});

    Pictures large(pictures.sources.empty() ? smallPictures.sources : pictures.sources,
                   pictures.sources.empty() ? pictures.sources.size() : 0);
    Pictures small(smallPictures.sources.empty() ? pictures.sources : smallPictures.sources,
                   smallPictures.sources.empty() ? 0 : pictures.sources.size());
    Landing landing;
    planAndEncode(request, listing, outcome, original, large, small, landing);
    return land(request, original, std::move(landing.patches), std::move(outcome));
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

namespace {

template <typename Run> Outcome guarded(const Request& request, const Run& run) {
    try {
        return run();
    } catch (const FileError& error) {
        Outcome failed = failure(Status::FileFailure, error.path(), error.code().message());
        failed.failureWhileWriting = error.operation() == FileError::Operation::Write;
        return failed;
    } catch (const PictureFailedError& error) {
        return failure(Status::PictureUnreadable, error.failure().path, error.failure().reason);
    } catch (const std::bad_alloc&) {
        return failure(Status::OutOfMemory, request.original, {});
    }
}

} // namespace

Outcome repaint(const Request& request) {
    return guarded(request, [&] { return run(request); });
}

Outcome repaint(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures, const storage::InputFile& original) {
    return guarded(request, [&] { return runWith(request, pictures, smallPictures, original); });
}

Outcome repaint(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures) {
    return guarded(request, [&] {
        const auto original = storage::InputFile::open(request.original);
        return runWith(request, pictures, smallPictures, original);
    });
}

} // namespace orvistan::repaint
