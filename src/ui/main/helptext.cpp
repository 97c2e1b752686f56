#include "ui/main/helptext.h"

namespace orvistan {

QString helpText() {
    return QStringLiteral(
        "Orvistan! gives a Windows program a new icon. It writes a copy of the program in which "
        "its icon images are overwritten in place by the images from your .ico files.\n"
        "\n"
        "1. Original File: choose the program (.exe). Its icons are shown in the first frame; "
        "step through them with the arrow buttons.\n"
        "2. 32x32 Icon File and 16x16 Icon File: choose the .ico files holding the new images.\n"
        "3. Result File: choose where the new program is saved. Choosing the original itself "
        "overwrites it.\n"
        "4. Last Operation: choose the packer or compiler that made the program. With Delphi "
        "and Visual Basic the last matching image in the file is replaced, with the others the "
        "first one.\n"
        "5. Write File: writes the result. Clear a \"Replace\" box to leave that size as it "
        "is.\n"
        "\n"
        "Only 16-colour images of 32x32 and 16x16 pixels are replaced, byte for byte, so the "
        "result keeps the length of the original. Programs and icon files can also be dropped "
        "on their path fields.");
}

} // namespace orvistan
