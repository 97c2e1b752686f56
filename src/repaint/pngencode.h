#pragma once

#include "repaint/rgba.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// PNG images for an icon group: any colour type the desktop decodes, at the length the picture
// needs, or stretched to an exact length.
namespace orvistan::repaint {

// Estimate compresses quickly, to learn about how long a stream will be; Best tries every filter
// strategy at the strongest level, for the image that is kept.
enum class Effort { Estimate, Best };

struct Hardening;

// A PNG stream held as its parts, so that it can be written at its own length or stretched.
struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6;
    std::vector<std::uint8_t> chunks;     // PLTE and tRNS, whole, between IHDR and IDAT
    std::vector<std::uint8_t> raw;        // the filtered scanlines
    std::size_t literals = 0;             // leading bytes of raw kept in a literal block
    std::vector<std::uint8_t> deflate;    // the rest of raw, compressed, ending in the final block
    std::size_t streamSize = 0;           // the deflate stream as written with no padding blocks
    std::uint32_t colours = 0;            // palette entries, when indexed
    bool lossless = true;                 // every pixel as the picture gives it
    int level = 6;                        // the compressor's level it was made at
    std::shared_ptr<Hardening> hardening; // the best compression, when begun ahead

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::vector<std::uint8_t> bytes() const;
};

// The smallest lossless PNG: RGBA, RGB, grey, grey and alpha, or a palette when the picture has
// no more than 256 colours. Fully transparent pixels count as one colour.
[[nodiscard]] std::optional<Png> losslessPng(const Rgba& picture, Effort effort);

class PaletteLadder;

// The palettes indexedPng draws from for one picture, quantised once: picture must outlive it.
[[nodiscard]] std::unique_ptr<PaletteLadder> paletteLadder(const Rgba& picture);

// A palette of at most `colours` entries (2..256) chosen for the picture, with transparency in a
// tRNS chunk, and each pixel its nearest entry. With a ladder (of this picture), the palette is
// drawn from the ladder's instead of quantising the picture again.
[[nodiscard]] std::optional<Png> indexedPng(const Rgba& picture, int colours, Effort effort,
                                            PaletteLadder* ladder = nullptr);

// An estimate of the picture (from losslessPng or indexedPng) made with the best effort: the
// same PNG those give at Effort::Best, reusing the estimate's palette and scanlines instead of
// choosing the colours again.
[[nodiscard]] std::optional<Png> hardened(const Png& estimate, const Rgba& picture);

// The estimate's best compression begun on another thread, for hardened to take when it is asked
// for: for an estimate that will very likely be made with care.
void hardenAhead(Png& estimate);

// png as exactly `length` bytes, holding the same pixels; nullopt when it is longer, or for the
// rare gap no padding reaches.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> paddedPng(const Png& png,
                                                                 std::size_t length);

} // namespace orvistan::repaint
