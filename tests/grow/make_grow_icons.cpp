// Writes the icon files the grow test programs name: a tiny group of 16x16 images only, and a
// second group that must keep its bytes.
#include "pebuilder.h"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    using namespace orvistan::test;
    if (argc != 2) {
        std::cerr << "usage: make_grow_icons OUTDIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    writeBytes(dir / "tiny.ico", icoFile({dibImage(16, 16, 4, testPattern(16, 16, 15, 4)),
                                          dibImage(16, 16, 8, testPattern(16, 16, 200, 5))}));
    writeBytes(dir / "other.ico", icoFile({dibImage(32, 32, 4, testPattern(32, 32, 15, 6))}));
    return 0;
}
