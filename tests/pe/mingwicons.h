#pragma once

#include "pebuilder.h"

#include <string>
#include <vector>

namespace orvistan::test {

// The .ico files that mingw/app.rc compiles into the toolchain-built programs, and for each the
// image a reader should choose. Shared by the generator that writes them at build time and by the
// test that reads the programs back.
struct MingwIcon {
    std::string file;
    std::vector<IconImage> images;
    std::size_t chosen;
};

inline std::vector<MingwIcon> mingwIcons() {
    return {
        {"a.ico",
         {dibImage(16, 16, 4, testPattern(16, 16, 15, 1)),
          dibImage(32, 32, 4, testPattern(32, 32, 15, 2)),
          dibImage(32, 32, 8, testPattern(32, 32, 200, 3))},
         2},
        {"b.ico",
         {dibImage(48, 48, 32, testPattern(48, 48, 99, 4)),
          dibImage(32, 32, 32, testPattern(32, 32, 99, 5))},
         1},
        {"c.ico", {pngImage(256, 256, testPattern(256, 256, 70, 6))}, 0},
        {"d.ico", {dibImage(16, 16, 1, testPattern(16, 16, 2, 7))}, 0},
    };
}

} // namespace orvistan::test
