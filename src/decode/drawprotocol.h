#pragma once

#include "decode/rgba.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the command and its drawing process say to each other. Any drawing engine (librsvg and
// the raster libraries here, another platform's own) speaks it through the same child main.
//
// The child starts with four descriptors and no others:
//   0  requests, read by the child (a pipe)
//   1  replies, written by the child (a pipe)
//   2  the libraries' own remarks (a pipe the command reads, keeps a little of, never shows)
//   3  the picture's bytes: a memfd sealed against every change, read once at start
// On Windows 0 to 2 are its standard handles, and the picture is a section of the paging file
// that it may only read, whose handle is its one argument: u64 length, then the bytes.
// Every number is little-endian. A request:
//   u32 requestMagic, u32 operation, then by operation
//     Open:   u64 pixelsLeft                the picture in descriptor 3 is opened
//     Render: u32 width, u32 height,        a drawing drawn onto a transparent canvas of
//             f64 x, f64 y, f64 w, f64 h    width x height, fitted into that rectangle
// A reply:
//   u32 replyMagic, u32 status, then
//     Refused, LibraryFailed, OutOfMemory:  a text (u32 length, at most longestReason, then
//                                           UTF-8) saying why
//     Ok to Open:    u32 kind, u32 width, u32 height, u64 embeddedPixels, u32 frames, then each
//                    frame (a raster picture has one, an icon file one per image in directory
//                    order, a drawing none: width x height are its proportions, longer side 256)
//     Ok to Render:  u32 width, u32 height (the size asked for), then the pixels
//   A frame: u32 status (Ok or Refused); Refused: a text; Ok: u32 width, u32 height, then
//   width * height * 4 bytes of straight RGBA, rows from the top. (The reply to Render is one
//   frame, its status the reply's.)
// After the first request the child may no longer open anything; it ends when descriptor 0
// ends. The command trusts nothing it reads: every status, kind, count, size and length is
// checked against what it asked for and the picture limits.
namespace orvistan::decode::protocol {

inline constexpr std::uint32_t requestMagic = 0x5144524f; // "ORDQ"
inline constexpr std::uint32_t replyMagic = 0x5244524f;   // "ORDR"
inline constexpr int requestFd = 0;
inline constexpr int replyFd = 1;
inline constexpr int remarksFd = 2;
inline constexpr int pictureFd = 3;

enum class Operation : std::uint32_t { Open = 1, Render = 2 };

enum class Status : std::uint32_t {
    Ok = 0,
    Refused = 1,       // the picture breaks a rule; the text says which
    LibraryFailed = 2, // the decoding library gave up on it; the text is its reason
    OutOfMemory = 3,   // the child's memory limit was reached
};

enum class Kind : std::uint32_t { Raster = 1, Drawing = 2, IconFile = 3 };

// Bytes a request or reply is built in or read from.
class Writer {
public:
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void f64(double value);
    void text(const std::string& value); // cut at longestReason
    void bytes(std::span<const std::uint8_t> value);
    void frame(const Rgba& image);
    [[nodiscard]] const std::vector<std::uint8_t>& data() const { return m_data; }
    void clear() { m_data.clear(); }

private:
    std::vector<std::uint8_t> m_data;
};

// A message's fields one by one from a source of bytes that may end or lie at any point: each
// read fails rather than run past what the source gives.
class Reader {
public:
    // Fills out with exactly out.size() bytes, or returns false.
    using Source = bool (*)(void* context, std::span<std::uint8_t> out);
    Reader(Source source, void* context) : m_source(source), m_context(context) {}

    [[nodiscard]] std::optional<std::uint32_t> u32();
    [[nodiscard]] std::optional<std::uint64_t> u64();
    [[nodiscard]] std::optional<double> f64();
    // A text of at most longestReason bytes, control characters made blanks.
    [[nodiscard]] std::optional<std::string> text();
    [[nodiscard]] bool bytes(std::span<std::uint8_t> out) { return m_source(m_context, out); }

private:
    Source m_source;
    void* m_context;
};

} // namespace orvistan::decode::protocol
