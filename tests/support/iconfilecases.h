#pragma once

#include "iconblocks.h"

#include <optional>
#include <string>
#include <vector>

namespace orvistan::test {

// Files given as the 32x32 icon file, and the one message each must give in the window and in
// orvistan-cli alike (empty: the write succeeds). The program holds a 32x32 block.
struct IconFileCase {
    std::string name;
    std::optional<ByteString> bytes; // nullopt: no file at the path
    std::string message;
};

// A 1x1 24-bit BMP: a picture that loads, as a bitmap rather than an icon.
inline ByteString tinyBitmap() {
    ByteString out = {'B', 'M'};
    put32le(out, 14 + 40 + 4);
    put32le(out, 0);
    put32le(out, 14 + 40);
    put32le(out, 40);
    put32le(out, 1);
    put32le(out, 1);
    put16le(out, 1);
    put16le(out, 24);
    for (int i = 0; i < 6; ++i)
        put32le(out, 0);
    out.insert(out.end(), {0x20, 0x40, 0x80, 0});
    return out;
}

inline std::vector<IconFileCase> iconFileCases() {
    ByteString cut = icoFile({block32(0x32)});
    cut.resize(cut.size() - 40);
    return {
        {"valid", icoFile({block32(0x32)}), ""},
        {"cut_short", cut, ""},
        {"bitmap", tinyBitmap(), "Invalid icon file. 32x32x16 icons only."},
        {"garbage", ByteString{'n', 'o', 't', 'e', 's'}, "Invalid icon file."},
        {"garbage_holding_the_image", block32(0x32), ""},
        {"missing", std::nullopt, "Invalid icon file."},
        {"no_16_colour_32x32_image", icoFile({block16(0x16)}), "Invalid icon file."},
    };
}

} // namespace orvistan::test
