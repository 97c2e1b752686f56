// Writes the .ico files that mingw/app.rc names into the folder given as the only argument.
#include "mingwicons.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_test_icons FOLDER\n";
        return 2;
    }
    for (const auto& icon : orvistan::test::mingwIcons())
        orvistan::test::writeBytes(std::filesystem::path(argv[1]) / icon.file,
                                   orvistan::test::icoFile(icon.images));
    return 0;
}
