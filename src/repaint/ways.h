#pragma once

#include "repaint/budget.h"
#include "repaint/encode.h"
#include "repaint/palette.h"
#include "repaint/pngencode.h"
#include "repaint/repaint.h"
#include "repaint/sources.h"

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

// The ways one image can be made from the user's pictures (copied from an .ico file, drawn as a
// bitmap, compressed as a PNG of every colour or of fewer), each made only when a plan asks.
namespace orvistan::repaint {

// The sources for one range of sizes and the pictures made from them.
class Pictures {
public:
    // offset: where these sources start in the outcome's list of every source.
    Pictures(const std::vector<Source>& sources, std::size_t offset)
        : m_sources(sources), m_offset(offset) {}

    // An .ico image of exactly this size and kind (and, unless anyLength, the slot's length):
    // the user's own work, taken as it is.
    [[nodiscard]] std::optional<std::size_t> icoCopy(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> slot,
                                                     bool anyLength) const;

    [[nodiscard]] std::optional<Choice> choose(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t depth) const {
        return chooseSource(m_sources, width, height, depth);
    }

    // The chosen source at this size, brought to it once however many images take it.
    const Rgba& picture(const Choice& choice, std::uint32_t width, std::uint32_t height);

    // The palettes of one picture at one size, quantised once for every image made of it.
    PaletteLadder* ladder(const Choice& choice, std::uint32_t width, std::uint32_t height);

    [[nodiscard]] const Source& source(std::size_t i) const { return m_sources[i]; }
    [[nodiscard]] std::size_t offset() const { return m_offset; }

private:
    using Key = std::tuple<std::size_t, Making, std::uint32_t, std::uint32_t>;

    const std::vector<Source>& m_sources;
    std::size_t m_offset;
    std::map<Key, Rgba> m_pictures;
    std::map<Key, std::unique_ptr<PaletteLadder>> m_ladders;
};

// The pictures of the larger images and those of 16x16 and smaller: either list alone serves
// both, and each knows where its sources start in the outcome's list of every source.
struct ServingPictures {
    Pictures large;
    Pictures small;
};
[[nodiscard]] ServingPictures servingPictures(const LoadedPictures& pictures,
                                              const LoadedPictures& smallPictures);

// An .ico image taken byte for byte, standing as an image of depth.
[[nodiscard]] Encoded copiedImage(const Source& source, std::uint32_t depth);

// The pictures that serve an image of this size: the small ones up to 16x16, else the large.
[[nodiscard]] inline Pictures& servedBy(std::uint32_t width, std::uint32_t height, Pictures& large,
                                        Pictures& small) {
    return width <= 16 && height <= 16 ? small : large;
}

// The kind an image is made as.
struct Target {
    std::uint32_t side = 0; // width and height, for an image the layout gives a new size
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    bool png = false;
    bool changed = false; // not the kind the slot holds
};

// The row's own size and depth.
[[nodiscard]] Target ownTarget(const PlanRow& row);
// A standard size the group lacks, in full colour (a PNG at the largest).
[[nodiscard]] Target sizedTarget(std::uint32_t side);

// One way to make a row's image, made when first asked.
struct Option {
    Way way;
    Encoded encoded;
    std::optional<Png> png;  // a PNG's parts, to compress harder or stretch in place
    bool optimistic = false; // way.bytes is what compressing hard will likely make of it
    bool gaveWay = false;    // an image no desktop draws, given a shorter colour table
};

// The ways one row's image can be made for a target, best first.
class RowWays {
public:
    // undrawn: no desktop draws the image (a 4- or 8-bit one beside a 32-bit one of its size),
    // so its bytes are the first to go where the run is short, down to a table of two colours.
    // room: the bytes of its run the image could likely take.
    RowWays(PlanRow& row, const Target& target, std::span<const std::uint8_t> slot,
            Pictures& pictures, std::uint64_t room, bool undrawn = false);

    // The k-th way, made when first asked; nullptr past the last or when it cannot be made.
    const Option* option(std::size_t k);

    // What the k-th way gives up, known from its recipe before it is made.
    [[nodiscard]] std::optional<int> lossAt(std::size_t k) const;

    // A way chosen on a likely length made for real: true when its length changed.
    bool settle(std::size_t k);

    // A PNG way made again with the most care: shorter, but a hundred times slower than its
    // estimate, so only for a way that could then fit.
    std::optional<Option> harder(std::size_t k);

    // The picture the image is made from, at the target's size (empty when there is none).
    const Rgba& picture();
    std::optional<Choice> choice();
    // The .ico source a Copy way takes, once it was made.
    [[nodiscard]] std::optional<std::size_t> copiedSource() const { return m_copied; }

private:
    // GiveWay: an image no desktop draws, at its own size and depth with a shorter colour table.
    enum class Recipe { Copy, SlotBitmap, FreshBitmap, Lossless, Indexed, GiveWay };
    struct Step {
        Recipe recipe;
        int colours = 0;
    };

    std::optional<Option> make(const Step& step, std::size_t k);
    std::optional<Option> makeCopy();
    std::optional<Option> makeBitmap(const Step& step);
    std::optional<Option> makePng(const Step& step, std::size_t k);
    void startAhead(std::size_t k);
    std::optional<Option> makeHarder(std::size_t k);
    // Every palette of the picture drawn from one quantising of it.
    PaletteLadder* ladder();

    PlanRow& m_row;
    Target m_target;
    std::span<const std::uint8_t> m_slot;
    Pictures& m_pictures;
    std::uint64_t m_room;
    std::vector<Step> m_steps;
    std::map<std::size_t, std::optional<Option>> m_made;
    std::map<std::size_t, std::optional<Option>> m_hard;
    std::optional<Choice> m_choice;
    std::optional<std::size_t> m_copied;
    // Ways begun on other threads; last, so that they end before what they use goes.
    std::map<std::size_t, std::future<std::optional<Png>>> m_ahead;
};

// The ways of making an image at a size the layout gives it, shared by every run that tries the
// size: they depend on the size alone, so each is made once however many runs weigh it.
class SizedWays {
public:
    // room: what the first image to try the size could likely take of its run.
    RowWays& ways(std::uint32_t side, std::span<const std::uint8_t> slot, Pictures& pictures,
                  std::uint64_t room);

private:
    struct Held {
        PlanRow row; // a stand-in: nothing of the row it is tried for shapes its ways
        std::vector<std::uint8_t> slot;
        std::optional<RowWays> ways;
    };
    std::map<std::uint32_t, std::unique_ptr<Held>> m_held;
};

} // namespace orvistan::repaint
