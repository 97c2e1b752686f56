#include "ui/main/helptext.h"

#include <QCoreApplication>

namespace orvistan::ui {

QString helpText() {
    return QCoreApplication::translate(
        "frmMain",
        "Orvistan! gives a Windows program a new icon. It writes a copy of the program in which "
        "its icon images are made anew; everything else keeps its bytes.\n"
        "\n"
        "1. Original File (Ctrl+O): choose the program (.exe). Its icons are shown in the first "
        "frame; step through them with the arrow buttons.\n"
        "2. 32x32 Icon File (Ctrl+1) and 16x16 Icon File (Ctrl+2): choose the new pictures.\n"
        "3. Result File (Ctrl+S): choose where the new program is saved. Choosing the original "
        "itself overwrites it.\n"
        "4. Last Operation: choose the packer or compiler that made the program. With Delphi "
        "and Visual Basic the last matching image in the file is replaced, with the others the "
        "first one.\n"
        "5. Write File (Ctrl+W) or Repaint All Sizes (Ctrl+R), then Preview (Ctrl+P).\n"
        "\n"
        "Write File replaces only the 16-colour images of 32x32 and 16x16 pixels, byte for byte, "
        "with the first such image of each .ico file; clear a \"Replace\" box to leave that size "
        "as it is. Use it for old programs whose icon has only those images, or when exactly "
        "those bytes must change. Today's desktop draws a program's 256-colour, true-colour or "
        "PNG images whenever it has them, so after Write File it usually still shows the old "
        "icon.\n"
        "\n"
        "Repaint All Sizes draws the new picture into every image of the icon the desktop shows, "
        "at every size and colour depth, inside the bytes the icon already takes, so the file "
        "keeps its length: the 32x32 picture serves the sizes above 16x16, the 16x16 one the "
        "rest, and either alone serves all. The pictures may be .ico, .png, .svg or .bmp files. "
        "Use it to change what users see. When those bytes cannot give every size the desktop "
        "draws (16, 24, 32, 48 and 256) in full colour, or the program has no icon, it asks "
        "whether to grow the resources: the result is then longer than the original.\n"
        "\n"
        "Preview shows what the desktop draws of the original and of the result at 16, 24, 32, "
        "48 and 256 pixels, over a light and a dark background, and whether each differs from "
        "the original: look at it before and after writing.\n"
        "\n"
        "While Write File or Repaint All Sizes works, the line at the foot of the window shows "
        "how far it has come, and Cancel stops it, leaving the result file as it was. That line "
        "also says when the desktop will show no change, and why a picture could not be read.\n"
        "\n"
        "Programs and icon files can also be dropped on their path fields; a drop only names "
        "the file, and the icons shown stay until the arrows are used. F1 shows this help.");
}

} // namespace orvistan::ui
