#include "repainthelp.h"

namespace orvistan::cli {
namespace {

constexpr std::string_view help =
    R"(Usage: orvistan-cli repaint ORIGINAL RESULT PICTURE... [--group desktop|all|NAME]
                            [--skip-unfitting] [--keep-layout] [--dry-run] [--json]
                            [--fix-checksum] [--grow [--move-appended-data]] [--quiet]

Writes RESULT: ORIGINAL with every image of the chosen icon groups made anew from the pictures,
so the file keeps its length, its sections, its other resources and any appended data. Each new
image takes the bytes of the one it replaces; when they do not all fit, a group's run of images
(its images lying one after another) is shared out anew among them, with large 32-bit bitmaps
stored as PNG, and their data entries and directory rewritten. Images no desktop draws on a
true-colour display (a 4-bit image beside a 32-bit one of its size) become the standard sizes
the group lacks (16, 24, 32, 48, 256). RESULT may name ORIGINAL itself; the file is replaced
safely. A RESULT that holds a picture is refused, since the program would destroy it.

Pictures: .png, .jpg, .svg or .svgz (rendered at each size), .ico (each of its images) or
.bmp, known by their bytes; other kinds are refused. Each is decoded in a drawing process that
may take 1.5 s and 80 MB and opens nothing. Each image takes the picture of its own size, else
the smallest larger one averaged down, else the largest enlarged. An .ico image of exactly the image's size, depth and length
is copied byte for byte.

  --group G         desktop (default: the group the desktop shows), all (every group, as in
                    a DLL of icons), or one group's name or #number
  --skip-unfitting  write the images that fit and keep those that do not
  --keep-layout     keep every image's size and depth
  --dry-run         write nothing; print the plan: each image's group, place (from 1), size,
                    depth and length, its source, how it is made and what it became, each
                    run's bytes and what was traded, what does not fit, and whether RESULT
                    could be written
  --fix-checksum    when ORIGINAL's PE CheckSum is set (not 0), give RESULT the checksum of
                    its new bytes
  --json            print the plan or the result as JSON, for scripts (an image's place in
                    its group and in an icon file counts from 1, as in the text; "source"
                    and "sameAs" point into the "sources" and "images" arrays, from 0)

With --grow [--move-appended-data], when the group cannot give the sizes the desktop draws
(16, 24, 32, 48 and 256 pixels) in full colour even with its bytes shared out anew, or there
is no icon group, those sizes are written as new images (32 bits, PNG at 256) in a resource
section that grows, or in a new one after the last; every other resource, section and symbol
table keeps its bytes, and the data after the sections moves by the growth (an NSIS
installer's by whole 512-byte steps, its check resealed; data of another kind only with
--move-appended-data). --dry-run shows what grows and what moves. A group that can give every
such size is repainted in place as without --grow.

Without --grow, when the group cannot give every standard size in full colour in place, or
there is no icon group, repaint says what --grow would add and by how many bytes the file grows.
--quiet prints nothing unless the repaint fails (JSON asked for with --json still goes out).

When an image does not fit in its bytes, nothing is written unless --skip-unfitting is given.
Exit status: 0 on success, 1 when a message was shown (a dry run whose plan does not fit
counts), 2 for a usage error. Messages go to standard error.
)";

} // namespace

std::string_view repaintHelp() {
    return help;
}

} // namespace orvistan::cli
