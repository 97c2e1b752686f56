#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Sharing a run of bytes among the images that lie in it: each image has ways to be made, best
// first, and the run takes the best that fit together.
namespace orvistan::repaint {

// One way to make an image: its length, and what it gives up (0: nothing; higher: fewer colours).
struct Way {
    std::size_t bytes = 0;
    int loss = 0;
};

// The k-th way to make image i (k from 0, best first), or nullopt past the last. Asked lazily:
// later ways are asked for only when the run is short.
using Ways = std::function<std::optional<Way>(std::size_t image, std::size_t k)>;

// What the k-th way of image i gives up, known before the way is made (nullopt past the last,
// or when only making it tells). Ways give up no less the later they come.
using Losses = std::function<std::optional<int>(std::size_t image, std::size_t k)>;

struct Division {
    bool fits = false;
    std::vector<std::size_t> chosen; // per image, the k of its way
    std::uint64_t used = 0;          // the chosen ways' bytes with alignment between them
    int worstLoss = 0;
    std::vector<std::size_t> traded; // images in the order their ways were stepped down
};

// The bytes `sizes` take laid out one after another, each starting at a multiple of alignment.
[[nodiscard]] std::uint64_t laidOut(const std::vector<std::size_t>& sizes, std::uint32_t alignment);

// Starting from every image's best way, while the images do not fit in runLength, the image
// whose next shorter way loses least (the one saving most bytes on a tie) takes it: bytes move
// to where they keep quality before any image gives up colours. With losses, a way that would
// give up more than one already found is not made to be compared.
[[nodiscard]] Division divide(std::size_t images, const Ways& ways, std::uint64_t runLength,
                              std::uint32_t alignment, const Losses& losses = {});

} // namespace orvistan::repaint
