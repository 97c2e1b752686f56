/*
 * Lists the ways one icon image can be encoded for its slot and weighs them by bytes and by loss.
 * RowWays sets its steps in the constructor, the Indexed ones last with fewer colours each time,
 * and option(k) makes a step when first asked for and keeps the result. Pictures holds the scaled
 * pictures and palette ladders that the steps draw on. A large lossless PNG is first entered at a
 * likely length, which settle replaces with a real one. Some work is begun early on another
 * thread, and makePng collects it.
 */
#include "repaint/ways.h"

#include "pe/iconimage.h"

#include <algorithm>
#include <array>

namespace orvistan::repaint {
namespace {

// A 32-bit image this large is smaller as a PNG, which every desktop that draws alpha decodes.
constexpr std::uint32_t pngFromSide = 48;
// Largest first, so loss grows from one Indexed step to the next.
constexpr std::array<int, 5> paletteSizes{256, 128, 64, 32, 16};

// Compressing a large full-colour PNG hard makes it about an eighth shorter than its estimate
// (measured on drawn icons at 256 pixels: 12-14%); below this many bytes it is not worth the
// wait.
constexpr std::size_t hardFrom = 8192;

// The colour count is recorded just for a lossy PNG and is 0 otherwise. The depth comes from the
// row's newDepth, not from the PNG.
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

// One more for each halving below 256: 256 colours give 1, 128 give 2 and 16 give 5. 0 is left for
// ways that lose nothing by this measure.
int lossOf(int colours) {
    int loss = 1;
    for (int c = 256; c > colours; c /= 2)
        ++loss;
    return loss;
}

} // namespace

// Finds the first icon image of exactly this size whose bytes sameKind accepts for the slot. Plain
// raster pictures and drawings have no icoImage and are passed over.
std::optional<std::size_t> Pictures::icoCopy(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> slot,
                                             bool anyLength) const {
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        const Source& source = m_sources[i];
        if (!source.icoImage || source.width() != static_cast<int>(width) ||
            source.height() != static_cast<int>(height))
            continue;
        if (sameKind({width, height, slot}, source.icoBytes))
            return i;
        if (anyLength && !source.icoBytes.empty()) {
            // The slot's bytes are cut or filled with zeros to the source's length before a second
            // comparison, so length alone does not rule out a copy: a slot of 1000 bytes gains 200
            // zeros against a source of 1200.
            std::vector<std::uint8_t> sized(slot.begin(), slot.end());
            sized.resize(source.icoBytes.size(), 0);
            if (sized.size() >= pe::imageProbeSize &&
                sameKind({width, height, sized}, source.icoBytes))
                return i;
        }
    }
    return std::nullopt;
}

// Scaled once for each source, making and size. startAhead hands this reference to another thread,
// so an entry must stay in place while that work runs.
const Rgba& Pictures::picture(const Choice& choice, std::uint32_t width, std::uint32_t height) {
    const Key key{choice.source, choice.making, width, height};
    auto it = m_pictures.find(key);
    if (it == m_pictures.end())
        it = m_pictures
                 .emplace(key, pictureFor(m_sources[choice.source], choice.making, width, height))
                 .first;
    return it->second;
}

// Kept under the same key as the picture it is built from, so equal requests share one ladder.
PaletteLadder* Pictures::ladder(const Choice& choice, std::uint32_t width, std::uint32_t height) {
    const Key key{choice.source, choice.making, width, height};
    auto& held = m_ladders[key];
    if (!held)
        held = paletteLadder(picture(choice, width, height));
    return held.get();
}

Target ownTarget(const PlanRow& row) {
    return {0, row.width, row.height, row.depth, row.png, false};
}

// From 256 up the target is a PNG and gets no bitmap step. Below that it is a 32-bit bitmap, and
// from 48 up the PNG steps follow it.
Target sizedTarget(std::uint32_t side) {
    return {side, side, side, 32, side >= 256, true};
}

RowWays::RowWays(PlanRow& row, const Target& target, std::span<const std::uint8_t> slot,
                 Pictures& pictures, std::uint64_t room, bool undrawn)
    : m_row(row), m_target(target), m_slot(slot), m_pictures(pictures), m_room(room) {
    // The length is left open, so a copy may be longer than the slot; a changed target is never
    // offered one.
    if (!target.changed && pictures.icoCopy(target.width, target.height, slot, true))
        m_steps.push_back({Recipe::Copy});
    if (!target.png) {
        m_steps.push_back({target.changed ? Recipe::FreshBitmap : Recipe::SlotBitmap});
        // An undrawn palette bitmap may give up colours instead of turning into a PNG: 8-bit tries
        // 16 and then 2, 4-bit goes straight to 2.
        if (undrawn && !target.changed && (target.depth == 4 || target.depth == 8)) {
            if (target.depth == 8)
                m_steps.push_back({Recipe::GiveWay, 16});
            m_steps.push_back({Recipe::GiveWay, 2});
            return;
        }
        if (target.depth != 32 || std::min(target.width, target.height) < pngFromSide)
            return;
    }
    // An unchanged PNG target without a copy has Lossless at 0 and the palettes at 1 to 5; a copy
    // in front moves each up by one.
    m_steps.push_back({Recipe::Lossless});
    for (const int colours : paletteSizes)
        m_steps.push_back({Recipe::Indexed, colours});
}

const Option* RowWays::option(std::size_t k) {
    if (k >= m_steps.size())
        return nullptr;
    // A step that could not be made is held as an empty entry, so it answers nullptr again without
    // a second try.
    if (auto it = m_made.find(k); it != m_made.end())
        return it->second ? &*it->second : nullptr;
    auto& made = m_made[k];
    made = make(m_steps[k], k);
    return made ? &*made : nullptr;
}

// Answers from the step list without encoding anything. An Indexed step may still turn out
// lossless, and then its option carries 0.
std::optional<int> RowWays::lossAt(std::size_t k) const {
    if (k >= m_steps.size())
        return std::nullopt;
    return m_steps[k].recipe == Recipe::Indexed ? lossOf(m_steps[k].colours) : 0;
}

// Replaces a likely length with a real one and returns whether there was one to replace. An
// estimate of 16000 bytes entered as 14000 becomes the harder PNG's size if that is shorter than
// 16000, else 16000 itself.
bool RowWays::settle(std::size_t k) {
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

// Failures are kept too, so the slow compression is not repeated for a step it cannot shorten.
std::optional<Option> RowWays::harder(std::size_t k) {
    if (const auto it = m_hard.find(k); it != m_hard.end())
        return it->second;
    return m_hard[k] = makeHarder(k);
}

std::optional<Option> RowWays::makeHarder(std::size_t k) {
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

// Chooses the source on first use; choice and ladder call this to have m_choice filled. Without
// sources it returns a shared empty picture, which is why the makers check choice first.
const Rgba& RowWays::picture() {
    if (!m_choice)
        m_choice = m_pictures.choose(m_target.width, m_target.height, m_target.depth);
    static const Rgba none;
    return m_choice ? m_pictures.picture(*m_choice, m_target.width, m_target.height) : none;
}

std::optional<Choice> RowWays::choice() {
    picture();
    return m_choice;
}

PaletteLadder* RowWays::ladder() {
    picture();
    return m_choice ? m_pictures.ladder(*m_choice, m_target.width, m_target.height) : nullptr;
}

std::optional<Option> RowWays::make(const Step& step, std::size_t k) {
    switch (step.recipe) {
    case Recipe::Copy:
        return makeCopy();
    case Recipe::SlotBitmap:
    case Recipe::FreshBitmap:
    case Recipe::GiveWay:
        return makeBitmap(step);
    case Recipe::Lossless:
    case Recipe::Indexed:
        return makePng(step, k);
    }
    return std::nullopt;
}

// When one list is empty, the other serves both. With 3 main and 2 small pictures, the small list
// is given 3 as its second argument; when the main pictures stand in for it, it is given 0.
ServingPictures servingPictures(const LoadedPictures& pictures,
                                const LoadedPictures& smallPictures) {
    return {Pictures(pictures.sources.empty() ? smallPictures.sources : pictures.sources, 0),
            Pictures(smallPictures.sources.empty() ? pictures.sources : smallPictures.sources,
                     smallPictures.sources.empty() ? 0 : pictures.sources.size())};
}

Encoded copiedImage(const Source& source, std::uint32_t depth) {
    Encoded out;
    out.fits = true;
    out.bytes = source.icoBytes;
    out.method = Method::Copied;
    out.bitCount = depth;
    out.needed = out.bytes.size();
    return out;
}

// Searches with the same arguments as the constructor did and notes in m_copied which source was
// used.
std::optional<Option> RowWays::makeCopy() {
    const auto i = m_pictures.icoCopy(m_target.width, m_target.height, m_slot, true);
    if (!i)
        return std::nullopt;
    Option out;
    out.encoded = copiedImage(m_pictures.source(*i), m_target.depth);
    out.way = {out.encoded.bytes.size(), 0};
    m_copied = *i;
    return out;
}

// SlotBitmap encodes against the slot's bytes, while the other two build a bitmap from the picture
// and the depth. A result that does not fit counts as no option.
std::optional<Option> RowWays::makeBitmap(const Step& step) {
    if (!choice())
        return std::nullopt;
    Option out;
    const auto depth = static_cast<std::uint16_t>(m_target.depth);
    switch (step.recipe) {
    case Recipe::SlotBitmap:
        out.encoded = encodeImage({m_target.width, m_target.height, m_slot}, picture());
        break;
    case Recipe::GiveWay:
        out.encoded = encodeBitmap(picture(), depth, static_cast<std::uint32_t>(step.colours));
        out.gaveWay = true;
        break;
    default:
        out.encoded = encodeBitmap(picture(), depth);
        break;
    }
    if (!out.encoded.fits)
        return std::nullopt;
    out.way = {out.encoded.bytes.size(), 0};
    return out;
}

std::optional<Option> RowWays::makePng(const Step& step, std::size_t k) {
    if (!choice())
        return std::nullopt;
    std::optional<Png> png;
    // Waits for the palette PNG if startAhead began it; otherwise it is made here.
    if (const auto ahead = m_ahead.find(k); ahead != m_ahead.end())
        png = ahead->second.get();
    else
        png = step.recipe == Recipe::Lossless
                  ? losslessPng(picture(), Effort::Estimate)
                  : indexedPng(picture(), step.colours, Effort::Estimate, ladder());
    if (!png)
        return std::nullopt;
    Option out;
    out.way = {png->size(), png->lossless ? 0 : lossOf(step.colours)};
    // Colour type 3 is a palette PNG, and those keep their measured size. For others, 16000 bytes
    // are entered as 14000 and marked optimistic.
    if (step.recipe == Recipe::Lossless && png->colourType != 3 && png->size() >= hardFrom) {
        out.way.bytes = png->size() * 7 / 8;
        out.optimistic = true;
        // Made with care when the estimate overruns its own bytes but could fit the run's: begun
        // now, as it is then nearly always asked for.
        if (png->size() > m_slot.size() && png->size() * 4 / 5 <= m_room)
            hardenAhead(*png);
        if (out.way.bytes > m_slot.size())
            startAhead(k);
    }
    out.encoded = fromPng(*png, m_row);
    out.png = std::move(png);
    return out;
}

// Too long for its own bytes even on its likely length: the run is divided anew, and the first
// palette after it is nearly always weighed; it is chosen on another thread meanwhile.
void RowWays::startAhead(std::size_t k) {
    if (k + 1 >= m_steps.size() || m_steps[k + 1].recipe != Recipe::Indexed)
        return;
    // picture() and ladder() run here, before the thread starts, so the caches are touched on the
    // calling thread alone. Both results must outlive the work.
    m_ahead.emplace(k + 1, std::async(std::launch::async, [&shown = picture(), ladder = ladder(),
                                                           colours = m_steps[k + 1].colours] {
                        return indexedPng(shown, colours, Effort::Estimate, ladder);
                    }));
}

// The first call for a side decides its slot, pictures and room; later calls get the same RowWays,
// whatever they pass.
RowWays& SizedWays::ways(std::uint32_t side, std::span<const std::uint8_t> slot, Pictures& pictures,
                         std::uint64_t room) {
    auto& held = m_held[side];
    if (!held) {
        // Held owns the row and a copy of the slot's bytes, and lives on the heap, so what the
        // RowWays was built on keeps its address as m_held grows.
        held = std::make_unique<Held>();
        held->slot.assign(slot.begin(), slot.end());
        held->ways.emplace(held->row, sizedTarget(side), held->slot, pictures, room);
    }
    return *held->ways;
}

} // namespace orvistan::repaint
