// Writes the icon file that mingw/app.rc names: 16, 32 and 48 pixels at 4, 8 and 32 bits, and a
// small PNG at 256 pixels (two colours), too short for a detailed picture on its own.
#include "pebuilder.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace orvistan::test;
    if (argc != 2) {
        std::cerr << "usage: make_sizes_icon OUT.ico\n";
        return 2;
    }
    const auto pattern = [](std::uint32_t side, std::uint32_t colours) {
        return testPattern(side, side, colours, side);
    };
    writeBytes(
        argv[1],
        icoFile({dibImage(16, 16, 4, pattern(16, 15)), dibImage(16, 16, 8, pattern(16, 200)),
                 dibImage(16, 16, 32, pattern(16, 200)), dibImage(32, 32, 4, pattern(32, 15)),
                 dibImage(32, 32, 8, pattern(32, 200)), dibImage(32, 32, 32, pattern(32, 200)),
                 dibImage(48, 48, 4, pattern(48, 15)), dibImage(48, 48, 8, pattern(48, 200)),
                 dibImage(48, 48, 32, pattern(48, 200)), pngImage(256, 256, pattern(256, 2))}));
    return 0;
}
