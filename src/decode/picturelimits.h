#pragma once

#include <cstddef>
#include <cstdint>

// What one picture may cost. A picture comes from a user or a build pipeline and is read as a
// program is: it is decoded in a drawing process the kernel bounds (memory, processor time, a
// deadline, no files opened), so a hostile one ends within the bound with the limit it broke.
// The few limits below the process's are the ones no kernel limit can say in a user's words.
namespace orvistan::decode::limits {

// A picture file is read whole. The most detailed icon drawings of the desktop's themes take a
// few hundred KiB (under 500 KiB inflated), a 1024 x 1024 PNG a few MiB.
inline constexpr std::uint64_t largestFile = 16u << 20;
// An .svgz is inflated by the drawing process, never by the renderer, and not past this: the
// desktop's most detailed drawings inflate to under 1 MiB.
inline constexpr std::size_t largestInflated = 16u << 20;

// The pixels every picture together holds once decoded (12 MiB as RGBA, 2048 x 1536): three
// times the largest icon image there is (1024 x 1024), and what keeps a repaint from the largest
// picture under 64 MB in all. Pictures embedded in an SVG count the same way, so their pixels
// also stay far below the drawing process's memory.
inline constexpr std::uint64_t mostPixels = 3u << 20;
// A longer side is refused before any pixels are made (libpng's own check of the header).
inline constexpr std::uint32_t longestSide = 16384;

// A progressive JPEG is drawn scan by scan over the whole picture; encoders write about ten
// scans and the format's own scripts stay under 64.
inline constexpr std::size_t mostJpegScans = 100;
// Markers of a JPEG besides its scans (tables, comments, application data): an encoder writes a
// dozen; the decoder walks each, so a file of millions of empty comments is refused unread.
inline constexpr std::size_t mostJpegMarkers = 1000;

// An .ico file of every size and depth a desktop knows holds a few dozen images; the directory
// of a crafted one could list the same large image tens of thousands of times.
inline constexpr std::size_t mostIcoImages = 256;

// ---- The drawing process ----

// Memory the drawing process may map for data (heap, thread stacks). The most detailed icon
// drawing of the desktop's themes, drawn at 256 pixels with its filters, peaks under 40 MB in
// it; a 1024 x 1024 PNG needs 12 MB. With the command's own share this keeps the command and
// everything it starts within 128 MB.
inline constexpr std::uint64_t drawMemory = 80u << 20;
// Time the command waits for one picture's drawing process, summed over everything it draws of
// that picture: the most detailed drawing takes about 30 ms at every size together, and the
// command must end within 2 s whatever the picture.
inline constexpr unsigned drawDeadlineMs = 1500;
// Processor seconds the drawing process may use (its threads together); the deadline stops it
// first unless the command itself has stopped waiting.
inline constexpr unsigned drawCpuSeconds = 3;
// Worker threads librsvg draws filters with: each takes a stack of its own, which the memory
// limit counts; the icons' filters are small and gain little from more.
inline constexpr unsigned drawThreads = 2;
// A reason the drawing process gives is one line of a message.
inline constexpr std::size_t longestReason = 400;

} // namespace orvistan::decode::limits
