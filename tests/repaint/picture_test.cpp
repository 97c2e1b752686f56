/*
 * Runs pictures, most of them built byte by byte, through the picture loader and checks what comes
 * back: either a failure with the path and the exact sentence a user reads, or a source whose
 * pixels are then sampled. Each table row carries a function that makes the bytes, and the suite's
 * one test body writes them to a temporary folder under the row's file name and loads that path.
 * The limits probed are file size, inflated size, pixels per picture and per set, side length,
 * JPEG scans, and drawing time and memory. Later tests watch for files a drawing opens, change the
 * process's working folder and standard input while doing so, and finish with the command line and
 * a whole repaint run.
 */
#include "craftedpictures.h"
#include "pebuilder.h"
#include "repaint/repaint.h"
#include "repaint/sources.h"
#include "rgbaimage.h"
#include "runcli.h"
#include "tempdir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvistan {
namespace {

namespace crafted = test::crafted;
using crafted::Bytes;
using repaint::Making;

// Puts the bytes at path and replaces what was there. The stream is a temporary, so it is flushed
// and closed at the end of the statement, before any loader opens the file.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Wraps markup in the shared opening tag and closes it, so the rows hold just the part that
// matters. Rows that need their own DOCTYPE or root element go to crafted::text directly instead.
Bytes svg(std::string_view body) {
    return crafted::text(std::string(crafted::svgOpen) + std::string(body) + "</svg>");
}

// Builds a square PNG of one colour, given as R, G, B, A. The other PngShape fields keep their
// defaults, so nothing in it is damaged unless a row builds its own shape.
Bytes onePng(std::uint32_t side, std::array<std::uint8_t, 4> rgba) {
    crafted::PngShape shape;
    shape.width = shape.height = side;
    std::copy(rgba.begin(), rgba.end(), shape.rgba);
    return crafted::png(shape);
}

// Makes a BMP that claims any size but carries 16 bytes of pixels, 70 bytes in all. The expected
// refusal quotes the claimed size, so the limit has to be judged from the header and not from
// decoded pixels.
Bytes bmpHeaderOnly(std::uint32_t width, std::uint32_t height) {
    Bytes out = {'B', 'M'};
    // BMP numbers are little-endian, so the low byte goes first: 5000, which is 0x1388, becomes 88
    // 13 00 00.
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The 14-byte file header: after the letters come the file's length (54 bytes of headers plus
    // 16 of pixels), a reserved zero, and the offset at which the pixels start.
    put32(54 + 16);
    put32(0);
    put32(54);
    // The 40-byte information header begins with its own length. The 14 bytes before it and these
    // 40 give the offset of 54 written above, so a change to either header must change that number
    // too.
    put32(40);
    put32(width);
    put32(height);
    // One plane and 24 bits a pixel, each a 16-bit number.
    out.insert(out.end(), {1, 0, 24, 0});
    // Six 32-bit fields left at zero (compression, image size, two resolutions, two colour counts)
    // fill the header up to its 40 bytes: 16 written before, 24 here.
    for (int i = 0; i < 6; ++i)
        put32(0);
    out.insert(out.end(), 16, 0x80);
    return out;
}

// A one-image .ico of a 16x16 32-bit bitmap, every pixel alpha, with the planes its header says.
Bytes icoOf16(std::uint8_t alpha, std::uint16_t planes) {
    // The 6-byte directory (reserved, type 1 for icons, one image), then the first 8 bytes of its
    // entry: 16 x 16, no palette, one plane, 32 bits. The entry's planes stay at 1 whatever the
    // caller asks for; the parameter goes into the bitmap's own header.
    Bytes out = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    // Header, 1024 bytes of pixels, and a mask of one bit a pixel whose 2-byte rows are padded to
    // 4 bytes, so 64 bytes for 16 rows. The sum, 1128, must match what is appended below, since
    // the entry states it as the image's length.
    const std::uint32_t size = 40 + 16 * 16 * 4 + 16 * 4;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    // The image starts right after the 6-byte directory and its one 16-byte entry.
    out.insert(out.end(), {22, 0, 0, 0});
    // The bitmap header gives 32 as the height of a 16-pixel icon, because in an icon file it
    // counts the colour rows and the mask rows together.
    out.insert(out.end(), {40, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0});
    out.push_back(static_cast<std::uint8_t>(planes));
    out.push_back(static_cast<std::uint8_t>(planes >> 8));
    out.insert(out.end(), {32, 0});
    out.insert(out.end(), 24, 0);
    // Pixels are stored B, G, R, A, so this colour is red 90, green 180, blue 40.
    for (int i = 0; i < 16 * 16; ++i)
        out.insert(out.end(), {40, 180, 90, alpha});
    // The mask: opaque where the bitmap's alpha is, transparent where there is none.
    out.insert(out.end(), 16 * 4, alpha == 0 ? 0xff : 0x00);
    return out;
}

// A marker of a hundred squares on a path of 20,000 points, the marker set by `how`.
std::string markerBomb(std::string_view how) {
    std::string body = R"(<defs><marker id="m" markerWidth="4" markerHeight="4">)";
    for (int i = 0; i < 100; ++i)
        body += R"(<rect width="0.1" height="0.1"/>)";
    body += R"(</marker></defs><rect width="64" height="64"/><path d="M0 0)";
    // Both coordinates are taken modulo 64, which keeps the path inside the 64 x 64 rectangle.
    // With the starting point there are 20,001 vertices, 19,999 of them inner ones that marker-mid
    // marks, so about two million squares come from a text that lists a hundred.
    for (int i = 0; i < 20000; ++i)
        body += " L" + std::to_string(i % 64) + " " + std::to_string(i * 7 % 64);
    // The quote ends the path data, so how is read as further attributes of the same element. It
    // may be empty, as it is when a style sheet sets the marker instead.
    return body + "\" " + std::string(how) + "/>";
}

// ---- Pictures refused with the limit they broke ----

struct Refusal {
    const char* name;
    // The name the bytes are saved under. Its ending need not match the content, as one row saves
    // plain words as a PNG.
    const char* file;
    // A function rather than ready bytes, so a costly picture is built when its own test runs and
    // not when the table is set up.
    std::function<Bytes()> make;
    // Compared as a whole with the failure's text, so rewording a message in the loader means
    // changing the row here.
    std::string reason;
};

class RefusedPicture : public testing::TestWithParam<Refusal> {};

// Besides the reason, checks that the failure names the very path that was passed in and that no
// source is handed back along with a failure.
TEST_P(RefusedPicture, IsNamedWithItsReason) {
    test::TempDir dir;
    const auto path = dir / GetParam().file;
    writeFile(path, GetParam().make());
    const auto loaded = repaint::loadPictures({path});
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->path, path);
    EXPECT_EQ(loaded.failure->reason, GetParam().reason);
    EXPECT_TRUE(loaded.sources.empty());
}

// Shared by the refusal rows and by one of the costly drawings below. Icon files word it
// differently, naming the image by its number, so their row spells the sentence out.
const std::string drawsNothing = "it draws nothing: every pixel is transparent";

INSTANTIATE_TEST_SUITE_P(
    Pictures, RefusedPicture,
    testing::Values(
        Refusal{"svgzInflatingToOneGibibyte", "bomb.svgz",
                [] {
                    // A gibibyte of blanks is 64 times the 16 MiB limit, yet deflate shrinks such
                    // a run about a thousandfold, to roughly a megabyte. The file therefore passes
                    // the limit on its own size and has to be stopped by what it inflates to.
                    return crafted::gzipOfBlanks(std::uint64_t{1} << 30, crafted::svgOpen,
                                                 "<rect width=\"9\" height=\"9\"/></svg>");
                },
                "it inflates to more than 16 MiB, the most a drawing may hold"},
        Refusal{"svgEmbeddingFortyPngsOf5000Pixels", "forty.svg",
                [] {
                    // One of these PNGs already holds 25 million pixels, so the budget is gone at
                    // the first of the forty.
                    return crafted::svgEmbedding(onePng(5000, {0, 0, 0, 0}), 40);
                },
                "its embedded pictures hold more than the 3 million pixels a picture may hold"},
        Refusal{"svgEmbeddingSmallPngsPastTheBudget", "many.svg",
                [] {
                    // Each picture is 1024 x 1024, or 1,048,576 pixels, and the budget is
                    // 3,145,728: three use it up exactly and the fourth goes over. The red value
                    // changes with i so that the five differ; repeats of one picture are not added
                    // up this way, as the rows that embed one PNG 8 and 20 times show.
                    std::string body;
                    for (std::uint8_t i = 0; i < 5; ++i)
                        body += R"(<image width="64" height="64" href="data:image/png;base64,)" +
                                crafted::base64(onePng(1024, {i, 0, 0, 0})) + R"("/>)";
                    return svg(body);
                },
                "its embedded pictures hold more than the 3 million pixels a picture may hold"},
        Refusal{"svgEmbeddingAnotherDrawing", "nested.svg",
                [] {
                    // The inner drawing would be harmless by itself. It is refused for its kind,
                    // since an embedded picture may be PNG or JPEG and nothing else.
                    return crafted::svgEmbedding(svg("<rect width=\"9\" height=\"9\"/>"), 1,
                                                 "image/svg+xml");
                },
                "it embeds a picture that is neither PNG nor JPEG"},
        Refusal{"svgHidingDataUriBehindReferences", "hidden.svg",
                [] {
                    // The reference &#100; stands for the letter d, so the address reads as a data
                    // URI once XML references are resolved but not in the raw text. The pixel
                    // count has to be taken from the resolved value for this row to pass.
                    std::string body =
                        R"(<image width="9" height="9" href="&#100;ata:image/png;base64,)" +
                        crafted::base64(onePng(5000, {0, 0, 0, 0})) + R"("/>)";
                    return svg(body);
                },
                "its embedded pictures hold more than the 3 million pixels a picture may hold"},
        Refusal{
            "svgDeclaringAnExternalEntity", "entity.svg",
            [] {
                // Declares an entity with SYSTEM, which tells an XML parser to fetch its text from
                // a file, and then uses it. The internal entities in later rows, whose text stands
                // in the DOCTYPE itself, are accepted.
                return crafted::text(
                    R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e SYSTEM "/etc/hostname">]>)"
                    R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">)"
                    R"(<text y="8">&e;</text><rect width="9" height="9"/></svg>)");
            },
            "it declares an entity read from outside the drawing"},
        Refusal{"progressiveJpegOfTwentyThousandScans", "scans.jpg",
                [] { return crafted::progressiveJpeg(512, 512, 20000); },
                "it is a JPEG of more than 100 scans, the most a picture may have"},
        Refusal{"pngOf5000PixelsInAFewBytes", "large.png",
                [] {
                    return onePng(5000, {0, 0, 0, 0});
                },
                "it is 5000 x 5000 pixels, more than the 3 million pixels a picture may hold"},
        Refusal{"pngOfALongSide", "long.png",
                [] {
                    // A single row of 20,000 pixels is far below the pixel budget, so the limit on
                    // a side is the one that must catch it.
                    crafted::PngShape shape;
                    shape.width = 20000;
                    shape.rgba[3] = 0;
                    return crafted::png(shape);
                },
                "it is 20000 x 1 pixels, longer than the 16384 pixels a side may be"},
        Refusal{"bmpOf5000PixelsInAFewBytes", "large.bmp", [] { return bmpHeaderOnly(5000, 5000); },
                "it is 5000 x 5000 pixels, more than the 3 million pixels a picture may hold"},
        Refusal{"pngWithADamagedCrc", "damaged.png",
                [] {
                    // Everything but the checksum of the pixel data is left in order, so the
                    // reason can name the IDAT chunk.
                    crafted::PngShape shape;
                    shape.width = shape.height = 8;
                    shape.damagedPixelsCrc = true;
                    return crafted::png(shape);
                },
                "it is a damaged PNG (IDAT: CRC error)"},
        Refusal{"pngCutShort", "short.png",
                [] {
                    // A PNG ends with a 12-byte IEND chunk. Dropping 20 bytes removes that and the
                    // last 8 bytes of the chunk before it, so the file stops in the middle of a
                    // chunk rather than between two.
                    auto bytes = onePng(8, {1, 2, 3, 255});
                    bytes.resize(bytes.size() - 20);
                    return bytes;
                },
                "it is a damaged PNG (the file ends inside the picture)"},
        Refusal{"emptySvg", "empty.svg", [] { return svg(""); }, drawsNothing},
        Refusal{"svgOfInvisibleShapes", "invisible.svg",
                [] { return svg(R"(<rect width="64" height="64" opacity="0"/>)"); }, drawsNothing},
        Refusal{"fullyTransparentPng", "clear.png",
                [] {
                    // White, but with an alpha of 0: the colour under a transparent pixel does not
                    // count as something drawn.
                    return onePng(32, {255, 255, 255, 0});
                },
                drawsNothing},
        Refusal{"fullyTransparentIcoImage", "clear.ico", [] { return icoOf16(0, 1); },
                "image 1 of the icon file draws nothing: every pixel is transparent"},
        Refusal{"icoImageWithPlanes33", "planes.ico", [] { return icoOf16(255, 33); },
                "image 1 of the icon file has a header no icon image has"},
        Refusal{
            "textThatIsNoPicture", "notes.png", [] { return crafted::text("just words"); },
            "it is not a picture of a kind that can be read (PNG, JPEG, BMP, ICO, SVG or SVGZ)"},
        Refusal{"xmlThatIsNoDrawing", "page.svg",
                [] { return crafted::text("<html><body>hello</body></html>"); },
                "it is not an SVG drawing that can be rendered (XML does not have <svg> root)"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Drawings of a cost no count of their text bounds: the drawing process's limits do ----

struct Costly {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
    std::optional<std::string> reason; // nullopt: drawn within the bound
};

class CostlyDrawing : public testing::TestWithParam<Costly> {};

// Accepts one of three reasons for a row that expects a refusal, and insists on success for a row
// without one. A drawing that succeeds is also asked for at three icon sizes, so a cost that shows
// up at one size is met too.
TEST_P(CostlyDrawing, IsDrawnOrRefusedWithinTheBound) {
    test::TempDir dir;
    const auto path = dir / GetParam().file;
    writeFile(path, GetParam().make());
    // Looks for part of the sentence, not the whole, so a change to the number of seconds in the
    // message does not stop the retries.
    const auto overran = [](const repaint::LoadedPictures& tried) {
        return tried.failure && tried.failure->reason.find("took longer than") != std::string::npos;
    };
    // A drawing within the bound may still meet the deadline on a machine loaded far beyond its
    // processors: that is the limit working, so such a try is made again.
    auto loaded = repaint::loadPictures({path});
    // Two more tries at most, three in all, and just for rows that expect success. Any other
    // failure, such as one about memory, is not tried again and is reported at once.
    for (int attempt = 1; attempt < 3 && !GetParam().reason && overran(loaded); ++attempt)
        loaded = repaint::loadPictures({path});
    if (GetParam().reason) {
        ASSERT_TRUE(loaded.failure);
        EXPECT_EQ(loaded.failure->path, path);
        // Which of the kernel's bounds a costly drawing meets first depends on how busy the
        // machine is: a slow one runs out of time before memory, a fast one the other way.
        const bool bounded = loaded.failure->reason == *GetParam().reason ||
                             loaded.failure->reason == "it took longer than 1.5 s to draw" ||
                             loaded.failure->reason == "it needed more than 80 MB to draw";
        EXPECT_TRUE(bounded) << loaded.failure->reason;
        return;
    }
    ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
    // Reaching this point means the file loaded, but each size is rendered anew from the drawing.
    // The width is checked as proof that a picture came back.
    for (const std::uint32_t side : {16u, 32u, 48u})
        EXPECT_EQ(repaint::pictureFor(loaded.sources.at(0), Making::Rendered, side, side).width,
                  side);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, CostlyDrawing,
    testing::Values(
        Costly{"svgOfNestedUses", "uses.svg",
               [] {
                   // Eight levels of ten copies each: a hundred million squares from 81 uses.
                   std::string body = R"(<defs><rect id="l0" width="1" height="1"/>)";
                   // Each group holds ten uses of the level below, so l1 draws 10 squares, l2
                   // draws 100 and l8 draws 10 to the power of 8. The text grows by ten lines a
                   // level while the work grows tenfold.
                   for (int level = 1; level <= 8; ++level) {
                       body += "<g id=\"l" + std::to_string(level) + "\">";
                       for (int i = 0; i < 10; ++i)
                           body += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
                       body += "</g>";
                   }
                   return svg(body + R"(</defs><use href="#l8"/>)");
               },
               "it took longer than 1.5 s to draw"},
        Costly{"svgOfAMarkerOnManyPoints", "markers.svg",
               [] { return svg(markerBomb(R"~(marker-mid="url(#m)")~")); },
               "it took longer than 1.5 s to draw"},
        Costly{"svgOfAMarkerSetInItsStyle", "styled.svg",
               [] { return svg(markerBomb(R"~(style="fill:none; marker-mid : url(#m)")~")); },
               "it took longer than 1.5 s to draw"},
        Costly{"svgOfTwentyThousandTexts", "texts.svg", [] { return crafted::svgOfTexts(20000); },
               "it took longer than 1.5 s to draw"},
        Costly{"svgOfManyFilteredShapes", "filters.svg",
               [] {
                   // A filter by itself is no ground for refusal: 65 small shapes with one blur
                   // each are expected to be drawn.
                   std::string body =
                       R"(<filter id="f"><feGaussianBlur stdDeviation="2"/></filter>)";
                   for (int i = 0; i < 65; ++i)
                       body += R"~(<rect filter="url(#f)" width="9" height="9"/>)~";
                   return svg(body);
               },
               std::nullopt},
        Costly{"svgRepeatingAShapeThroughAnEntity", "entities.svg",
               [] {
                   // A hundred references to one entity, each expanding to a rectangle. The filter
                   // f it names is defined nowhere in this document, and the row still expects the
                   // rectangles to be drawn.
                   std::string body;
                   for (int i = 0; i < 100; ++i)
                       body += "&e;";
                   return crafted::text(
                       R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e )"
                       R"("<rect width='9' height='9' filter='url(#f)'/>">]>)"
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">)" +
                       body + "</svg>");
               },
               std::nullopt},
        Costly{"svgFilteringThroughAnEntitysUrl", "entityurl.svg",
               [] {
                   // Twenty blurs in one filter, used by 60 shapes, make 1200 blurs. The three
                   // rows below that come to about 600 are expected to be drawn, and this one to
                   // run out of time. The filter's address sits in an entity, so a count of
                   // url(#f) in the shapes' raw text would find none.
                   std::string body = R"(<filter id="f">)";
                   for (int i = 0; i < 20; ++i)
                       body += R"(<feGaussianBlur stdDeviation="2"/>)";
                   body += "</filter>";
                   for (int i = 0; i < 60; ++i)
                       body += R"(<rect filter="&f;" width="9" height="9"/>)";
                   return crafted::text(
                       R"~(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY f "url(#f)">]>)~"
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">)" +
                       body + "</svg>");
               },
               "it took longer than 1.5 s to draw"},
        Costly{"svgFilteringEveryShapeFromItsStyleSheet", "sheet.svg",
               [] {
                   // The style sheet rule applies the filter to all 600 rectangles though none of
                   // them mentions it: 600 blurs in total, which is within the bound.
                   std::string body =
                       R"(<style>rect { filter: url(#f) }</style>)"
                       R"(<filter id="f"><feGaussianBlur stdDeviation="2"/></filter>)";
                   for (int i = 0; i < 600; ++i)
                       body += R"(<rect width="9" height="9"/>)";
                   return svg(body);
               },
               std::nullopt},
        Costly{"svgOfOneFilterOfManySteps", "steps.svg",
               [] {
                   // The same 600 blurs again, this time as the steps of a single filter on a
                   // single shape.
                   std::string body = R"(<filter id="f">)";
                   for (int i = 0; i < 600; ++i)
                       body += R"(<feGaussianBlur stdDeviation="2"/>)";
                   return svg(body + R"~(</filter><rect filter="url(#f)" width="9" height="9"/>)~");
               },
               std::nullopt},
        Costly{"svgCopyingFilteredShapes", "copies.svg",
               [] {
                   // The group of ten filtered shapes stands outside any defs element, so it is
                   // drawn once itself and 60 times through the uses: 610 blurs.
                   std::string body =
                       R"(<filter id="f"><feGaussianBlur stdDeviation="2"/></filter>)"
                       R"(<g id="g">)";
                   for (int i = 0; i < 10; ++i)
                       body += R"~(<rect filter="url(#f)" width="9" height="9"/>)~";
                   body += "</g>";
                   for (int i = 0; i < 60; ++i)
                       body += R"(<use href="#g"/>)";
                   return svg(body);
               },
               std::nullopt},
        Costly{"svgOfManyStyleSheetRulesSettingMarkers", "rules.svg",
               [] {
                   // Writes 65 rules for the classes c0 to c64, of which the one path matches c1
                   // alone. One marker is drawn, so the number of rules says nothing about the
                   // cost.
                   std::string sheet = "<style>";
                   for (int i = 0; i < 65; ++i)
                       sheet += ".c" + std::to_string(i) + " { marker-end: url(#m) } ";
                   return svg(sheet + R"(</style><marker id="m"><circle r="1"/></marker>)"
                                      R"(<path class="c1" d="M0 0 L9 9"/>)");
               },
               std::nullopt},
        Costly{"svgOfAMarkerSetInItsStyleSheet", "marksheet.svg",
               [] { return svg("<style>path { marker-mid: url(#m) }</style>" + markerBomb("")); },
               "it took longer than 1.5 s to draw"},
        Costly{"svgEmbeddingPngOfManyTextChunks", "chunks.svg",
               [] {
                   // The 2000 text chunks inflate to about two million bytes together, inside a
                   // PNG that is itself inside a drawing. They carry no pixels, and the drawing is
                   // expected to come out normally.
                   crafted::PngShape shape;
                   shape.textChunks = 2000;
                   shape.textInflatesTo = 1000;
                   return crafted::svgEmbedding(crafted::png(shape), 1);
               },
               std::nullopt},
        Costly{"svgDrawingOnePngOverAndOver", "again.svg",
               [] {
                   // Twenty copies of one 1024 x 1024 PNG would be 20 million pixels if each were
                   // counted, yet the budget is not the expected reason. The drawing gets as far
                   // as being rendered and is then refused because every pixel is transparent.
                   return crafted::svgEmbedding(onePng(1024, {0, 0, 0, 0}), 20);
               },
               drawsNothing}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Pictures that stay within the limits are drawn as they are ----

struct Accepted {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
    std::array<int, 4> centre; // the colour at the centre of a 32x32 rendering, straight RGBA
};

class AcceptedPicture : public testing::TestWithParam<Accepted> {};

// Loads the picture, brings it to 32 x 32 by the route its own size calls for, and compares the
// centre pixel. The centre is used because the rows keep text, markers and shadows near the edges.
TEST_P(AcceptedPicture, IsDrawn) {
    test::TempDir dir;
    const auto path = dir / GetParam().file;
    writeFile(path, GetParam().make());
    const auto loaded = repaint::loadPictures({path});
    ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
    ASSERT_EQ(loaded.sources.size(), 1u);
    const auto& source = loaded.sources[0];
    // Picks the way of making that fits the source: drawings are rendered, a bitmap 64 wide is
    // scaled down, one 8 wide would be scaled up, and one of exactly 32 is used as it is. The
    // width alone decides.
    const Making making = source.scalable()     ? Making::Rendered
                          : source.width() > 32 ? Making::ScaledDown
                          : source.width() < 32 ? Making::ScaledUp
                                                : Making::Exact;
    const auto picture = repaint::pictureFor(source, making, 32, 32);
    ASSERT_EQ(picture.width, 32u);
    ASSERT_EQ(picture.height, 32u);
    // Points at the red byte of the pixel; green, blue and alpha follow it. The allowance of 2
    // leaves room for rounding in scaling and in JPEG decoding.
    const auto* centre = &picture.pixels[picture.at(16, 16)];
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(centre[c], GetParam().centre[static_cast<std::size_t>(c)], 2) << c;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, AcceptedPicture,
    testing::Values(
        Accepted{"pngOfTwoThousandTextChunks",
                 "text.png",
                 [] {
                     // The text chunks would inflate to 200 million bytes, while the picture
                     // itself is 64 x 64. It has to load all the same, with the default colour of
                     // PngShape, which the expected value repeats.
                     crafted::PngShape shape;
                     shape.width = shape.height = 64;
                     shape.textChunks = 2000;
                     shape.textInflatesTo = 100000;
                     return crafted::png(shape);
                 },
                 {200, 30, 60, 255}},
        Accepted{"pngOfTheMostPixels",
                 "most.png",
                 [] {
                     // 2048 x 1536 is 3,145,728 pixels, exactly the 3 million of the messages (3 x
                     // 1024 x 1024), so the limit itself is still allowed.
                     crafted::PngShape shape;
                     shape.width = 2048;
                     shape.height = 1536;
                     shape.rgba[0] = 10;
                     return crafted::png(shape);
                 },
                 {10, 30, 60, 255}},
        Accepted{"progressiveJpegOfTenScans",
                 "ten.jpg",
                 [] { return crafted::progressiveJpeg(64, 64, 10); },
                 {128, 128, 128, 255}},
        Accepted{"svgz",
                 "small.svgz",
                 [] {
                     // With no blanks asked for this is an ordinary compressed drawing, the
                     // counterpart of the refused one made by the same helper.
                     return crafted::gzipOfBlanks(
                         0, crafted::svgOpen,
                         R"(<rect width="64" height="64" fill="#0000ff"/></svg>)");
                 },
                 {0, 0, 255, 255}},
        Accepted{"svgSavedWithAPngName",
                 "drawing.png",
                 [] { return svg(R"(<rect width="64" height="64" fill="#00ff00"/>)"); },
                 {0, 255, 0, 255}},
        Accepted{"svgEmbeddingASmallPng",
                 "embedded.svg",
                 [] {
                     return crafted::svgEmbedding(onePng(8, {255, 0, 0, 255}), 2);
                 },
                 {255, 0, 0, 255}},
        Accepted{"svgDrawingOnePngEightTimes",
                 "eight.svg",
                 [] {
                     // The eight transparent copies lie over a cyan rectangle, which must show
                     // through. Counted one by one they would hold 8,388,608 pixels, well over the
                     // budget, so a picture that is repeated must not be charged for each time.
                     std::string body = R"(<rect width="64" height="64" fill="#00ffff"/>)";
                     const std::string uri =
                         "data:image/png;base64," + crafted::base64(onePng(1024, {0, 0, 0, 0}));
                     for (int i = 0; i < 8; ++i)
                         body += R"(<image width="64" height="64" href=")" + uri + R"("/>)";
                     return svg(body);
                 },
                 {0, 255, 255, 255}},
        Accepted{"svgOfUsesAndMarkers",
                 "clones.svg",
                 [] {
                     // Five uses and two small markers, an amount any ordinary drawing might have.
                     // The markers sit at (1, 1) and (2, 0), away from the centre, where the
                     // yellow square is sampled.
                     std::string body =
                         R"(<defs><rect id="r" width="64" height="64" fill="#ffff00"/>)"
                         R"(<marker id="m"><circle r="1"/></marker></defs>)";
                     for (int i = 0; i < 5; ++i)
                         body += R"(<use href="#r"/>)";
                     body += R"~(<path d="M0 0 L1 1 L2 0" marker-mid="url(#m)" )~"
                             R"~(style="marker-end:url(#m);filter:none"/>)~";
                     return svg(body);
                 },
                 {255, 255, 0, 255}},
        Accepted{"svgOfANamespaceEntityAndAStyleSheet",
                 "illustrated.svg",
                 [] {
                     // The namespace of the root element is itself an entity, so a reader that
                     // left entities unresolved would not see an SVG root here. The blurred shape
                     // covers just the top left corner, and the green of the class c is what the
                     // centre shows.
                     return crafted::text(
                         R"(<?xml version="1.0"?><!DOCTYPE svg [)"
                         R"(<!ENTITY ns_svg "http://www.w3.org/2000/svg">]>)"
                         R"(<svg xmlns="&ns_svg;" width="64" height="64">)"
                         R"(<style>.soft { filter: url(#s) } .c { fill: #00ff00 }</style>)"
                         R"(<filter id="s"><feGaussianBlur stdDeviation="0.5"/></filter>)"
                         R"(<rect class="c" width="64" height="64"/>)"
                         R"(<rect class="soft" width="8" height="8"/></svg>)");
                 },
                 {0, 255, 0, 255}},
        // As drawing programs write them: paints named by entities, a shadow and an arrow head
        // set by classes on one shape each among many.
        Accepted{"svgOfEntityPaintsAndClassRulesAmongManyShapes",
                 "exported.svg",
                 [] {
                     // Both stops of the gradient are the same green, so the expected colour does
                     // not depend on where in it the centre falls.
                     std::string body =
                         R"(<style>.shadow { filter: url(#s) } )"
                         R"(.arrow { marker-end: url(#m) }</style>)"
                         R"(<linearGradient id="g"><stop offset="0" stop-color="#00ff00"/>)"
                         R"(<stop offset="1" stop-color="#00ff00"/></linearGradient>)"
                         R"(<filter id="s"><feGaussianBlur stdDeviation="1"/>)"
                         R"(<feOffset dx="1"/><feMerge><feMergeNode/>)"
                         R"(<feMergeNode in="SourceGraphic"/></feMerge></filter>)"
                         R"(<marker id="m"><circle r="1"/></marker>)";
                     for (int i = 0; i < 600; ++i)
                         body += R"(<rect width="0.01" height="0.01"/>)";
                     // Sixty paths of 401 points each, about 24,000 points, beside 600 tiny
                     // rectangles. One shape has the shadow and one the arrow head; if the rules
                     // were charged to every shape and point in the file, this drawing would look
                     // as costly as the refused ones.
                     for (int i = 0; i < 60; ++i) {
                         body += R"(<path d="M0 0)";
                         for (int j = 0; j < 400; ++j)
                             body += " L0.0" + std::to_string(j % 9) + " 0";
                         body += R"("/>)";
                     }
                     // The large rectangle comes last and so covers the rest. Its whole style is
                     // the entity paint, which expands to a fill with the gradient g.
                     body += R"(<rect class="shadow" width="4" height="4"/>)"
                             R"(<path class="arrow" d="M0 0 L4 4"/>)"
                             R"(<rect style="&paint;" width="64" height="64"/></svg>)";
                     return crafted::text(R"(<?xml version="1.0"?><!DOCTYPE svg [)"
                                          R"(<!ENTITY paint "fill:url(#g);">]>)"
                                          R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" )"
                                          R"(height="64">)" +
                                          body);
                 },
                 {0, 255, 0, 255}},
        Accepted{"svgOfAFewTexts",
                 "words.svg",
                 [] {
                     // The word stands on a baseline at 60 with a size of 10, in the lower left
                     // corner, so the centre remains white.
                     return svg(R"(<rect width="64" height="64" fill="#ffffff"/>)"
                                R"(<text x="0" y="60" font-size="10">word</text>)");
                 },
                 {255, 255, 255, 255}},
        Accepted{"svgThatSaysDataInItsProse",
                 "prose.svg",
                 [] {
                     // The word metadata followed by a colon contains the same letters as the
                     // start of a data URI. Prose like this must not be taken for an embedded
                     // picture.
                     return svg(R"(<desc>metadata: kept, as written</desc>)"
                                R"(<rect width="64" height="64" fill="#ff00ff"/>)");
                 },
                 {255, 0, 255, 255}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Every kind of PNG comes out as the same straight RGBA Qt reads from it ----

struct PngKind {
    const char* name;
    QImage::Format format;
};

class PngKinds : public testing::TestWithParam<PngKind> {};

// Saves one varied picture as a PNG in the row's format, decodes it with the loader and with Qt,
// and compares the two. Both read the same bytes, so what a format loses on saving, such as the
// colours of a monochrome picture, does not count against the loader.
TEST_P(PngKinds, DecodeAsQtReadsThem) {
    // Colour and alpha that vary across the picture, with fully and partly transparent
    // parts.
    QImage source(23, 17, QImage::Format_ARGB32);
    // The factors keep the values within 0 to 255 for 23 x 17 pixels: red reaches 242, green 240
    // and alpha 232, while blue is wrapped because x * y can reach 352. The first three columns
    // have an alpha of 0.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixelColor(x, y,
                                 QColor(x * 11, y * 15, (x * y) % 256, x < 3 ? 0 : 40 + y * 12));
    QImage picture = source.convertToFormat(GetParam().format);
    // Converts again from the original with the closest palette entry for each pixel, instead of
    // the dithering the plain conversion applies by default.
    if (GetParam().format == QImage::Format_Indexed8)
        picture = source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    test::TempDir dir;
    const auto path = dir / "kind.png";
    writeFile(path, Bytes(data.begin(), data.end()));

    const auto loaded = repaint::loadPictures({path});
    ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
    const auto& image = loaded.sources[0].image;
    QImage qt;
    ASSERT_TRUE(qt.loadFromData(data, "PNG"));
    // Brings Qt's picture to R, G, B, A bytes without premultiplied alpha, the layout the loader's
    // pixels are compared in.
    qt = qt.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(qt.width()));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(qt.height()));
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto* mine = &image.pixels[image.at(x, y)];
            // Qt may pad its rows, so each row's start is asked for rather than worked out from
            // the width.
            const auto* theirs = qt.constScanLine(static_cast<int>(y)) + x * 4;
            // Under a fully transparent pixel the colour has no meaning and the two decoders may
            // differ in it, so just the alpha is compared. Elsewhere a difference of 1 is allowed
            // for rounding.
            if (theirs[3] == 0) {
                ASSERT_EQ(mine[3], 0) << x << "," << y;
                continue;
            }
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(mine[c], theirs[c], 1) << x << "," << y << " channel " << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngKinds,
                         testing::Values(PngKind{"rgba", QImage::Format_ARGB32},
                                         PngKind{"rgb", QImage::Format_RGB32},
                                         PngKind{"grey", QImage::Format_Grayscale8},
                                         PngKind{"grey16", QImage::Format_Grayscale16},
                                         PngKind{"rgba16", QImage::Format_RGBA64},
                                         PngKind{"paletteWithAlpha", QImage::Format_Indexed8},
                                         PngKind{"monochrome", QImage::Format_Mono}),
                         [](const auto& row) { return std::string(row.param.name); });

// A soft shadow (a blurred copy under the shape) fades out beside the shape rather than
// ending at a hard edge: librsvg draws SVG filters.
TEST(Drawing, FiltersAreDrawn) {
    test::TempDir dir;
    const auto path = dir / "shadow.svg";
    // The filter region is widened by half the shape on each side. The default of a tenth would
    // end 3.2 units outside the square, at 12.8, and cut off the blur that is looked for at 12.
    writeFile(path, svg(R"(<filter id="soft" x="-50%" y="-50%" width="200%" height="200%">)"
                        R"(<feGaussianBlur stdDeviation="4"/></filter>)"
                        R"~(<rect x="16" y="16" width="32" height="32" filter="url(#soft)"/>)~"));
    const auto loaded = repaint::loadPictures({path});
    ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
    const auto picture = repaint::pictureFor(loaded.sources[0], Making::Rendered, 64, 64);
    // Reads the alpha along row 32, through the middle of the square, which spans 16 to 48. With a
    // deviation of 4, column 12 lies one deviation outside the edge, column 16 at the edge where
    // about half is left, and column 32 four deviations inside, where the blur no longer takes
    // anything away.
    const auto alphaAt = [&](std::uint32_t x) { return picture.pixels[picture.at(x, 32) + 3]; };
    EXPECT_GT(alphaAt(12), 0) << "the blur reaches past the shape";
    EXPECT_LT(alphaAt(16), 200) << "and its edge is soft";
    EXPECT_GT(alphaAt(32), 250);
}

// ---- A picture opens nothing outside itself ----

struct Reference {
    const char* name;
    // The markup referring to `target` (a red picture, a FIFO, a file that does not exist).
    std::function<std::string(const std::string& target)> markup;
    // Chooses what the markup is pointed at. The red picture suits references that would show as
    // pixels; the FIFO suits those whose content would leave no visible trace, since opening it
    // for reading blocks while there is no writer.
    bool fifo = false;
};

class OutsideReference : public testing::TestWithParam<std::tuple<Reference, const char*>> {};

// Draws a green square with the reference on top and looks for either sign that it was followed:
// red in the result, or a load that does not finish. Each reference is tried under an SVG name and
// a PNG name, so the rule cannot hang on the file's ending.
TEST_P(OutsideReference, PutsNothingIntoTheIconAndNeverOpensIt) {
    const auto& [reference, file] = GetParam();
    test::TempDir dir;
    const auto red = dir / "red.png";
    writeFile(red, onePng(64, {255, 0, 0, 255}));
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = reference.fifo ? fifo.string() : red.string();
    const auto path = dir / file;
    writeFile(path,
              svg(R"(<rect width="64" height="64" fill="#00ff00"/>)" + reference.markup(target)));

    // Relative references would be taken from the working folder, and standard input is a
    // pipe no one writes to, so that a read of either would show.
    const auto before = std::filesystem::current_path();
    // The folder of the red picture becomes the working folder, so the relative name red.png would
    // really be found if it were looked up there.
    std::filesystem::current_path(dir.path());
    int input[2];
    // The write end stays open while the picture loads. With it closed, a read of standard input
    // would return at once with nothing and go unnoticed.
    ASSERT_EQ(::pipe(input), 0);
    const int savedInput = ::dup(0);
    ::dup2(input[0], 0);
    // Loads on another thread, so this one can give up waiting. The 20 seconds are far more than
    // the 1.5 s a drawing may take, so running past them points to a blocked read and not a slow
    // drawing.
    auto loading = std::async(std::launch::async, [&] { return repaint::loadPictures({path}); });
    const bool finished = loading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) {
        // Free a reader stuck on the FIFO, so the failure is reported rather than hanging.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening for writing without blocking succeeds just when a reader has the FIFO open.
        // Closing it again gives that reader an end of file, and closing the pipe's write end does
        // the same for a reader of standard input.
        if (writer >= 0)
            ::close(writer);
        ::close(input[1]);
        // Marks the write end as closed, so the cleanup below does not close the same number
        // twice; by then it could belong to another file.
        input[1] = -1;
    }
    // Waits for the loading thread to end before standard input and the working folder are put
    // back, since both belong to the whole process and the thread may still be using them.
    const auto loaded = loading.get();
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ::close(input[0]);
    if (input[1] >= 0)
        ::close(input[1]);
    // Restored ahead of the assertions on the outcome, because a failed ASSERT returns at once and
    // would leave later tests in a folder that is about to be deleted.
    std::filesystem::current_path(before);
    ASSERT_TRUE(finished) << "the picture's reference was opened";
    ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
    const auto picture = repaint::pictureFor(loaded.sources[0], Making::Rendered, 32, 32);
    // Every pixel is looked at, since a reference might be drawn in a part of the picture only.
    // The values must be exact: no red at all and full green.
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const auto* p = &picture.pixels[picture.at(x, y)];
            ASSERT_EQ(p[0], 0) << x << "," << y << ": the referred picture shows";
            ASSERT_EQ(p[1], 255) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, OutsideReference,
    testing::Combine(
        testing::Values(
            Reference{"imageByAbsolutePath",
                      [](const std::string& target) {
                          return R"(<image width="64" height="64" href=")" + target + R"("/>)";
                      }},
            Reference{"imageByFileUrl",
                      [](const std::string& target) {
                          return R"(<image width="64" height="64" xlink:href="file://)" + target +
                                 R"("/>)";
                      }},
            Reference{"imageByRelativePath",
                      [](const std::string&) {
                          // Leaves the target unused: the bare name leads to the red picture by
                          // way of the working folder the test has set.
                          return std::string(R"(<image width="64" height="64" href="red.png"/>)");
                      }},
            Reference{"imageAtAFifo",
                      [](const std::string& target) {
                          return R"(<image width="64" height="64" href=")" + target + R"("/>)";
                      },
                      true},
            Reference{"imageAtStandardInput",
                      [](const std::string&) {
                          // Reaches the pipe that the test has put in place of standard input, so
                          // following it would block just as the FIFO does.
                          return std::string(
                              R"(<image width="64" height="64" href="/dev/stdin"/>)");
                      }},
            Reference{"filterImage",
                      [](const std::string& target) {
                          // The filter would replace the rectangle with the referred picture, and
                          // the rectangle covers the whole drawing, so the red would be seen
                          // everywhere.
                          return R"(<filter id="i"><feImage xlink:href=")" + target +
                                 R"~("/></filter><rect width="64" height="64" filter="url(#i)"/>)~";
                      }},
            Reference{"useOfAnotherFile",
                      [](const std::string& target) {
                          // A PNG has no element called shape to draw, so following this reference
                          // to the red picture would change nothing. The FIFO makes the opening
                          // itself noticeable.
                          return R"(<use xlink:href=")" + target + R"(#shape"/>)";
                      },
                      true},
            Reference{"styleImport",
                      [](const std::string& target) {
                          return "<style>@import url(\"" + target + "\");</style>";
                      },
                      true},
            Reference{
                "xinclude",
                [](const std::string& target) {
                    return R"(<xi:include xmlns:xi="http://www.w3.org/2001/XInclude" href=")" +
                           target + R"(" parse="text"/>)";
                },
                true}),
        testing::Values("drawing.svg", "drawing.png")),
    [](const auto& row) {
        // GoogleTest allows letters, digits and underscores in these names, so the dot of the file
        // name cannot be used. The suffix also keeps the two rows of one reference apart, as names
        // must be unique.
        const std::string file = std::get<1>(row.param);
        return std::string(std::get<0>(row.param).name) +
               (file.ends_with(".png") ? "_namedPng" : "_namedSvg");
    });

// Here the picture itself is the FIFO. Nothing ever writes to it and the load runs on the test's
// own thread, so a loader that opened it and waited would hang the test rather than fail it. The
// wording of the refusal is left open.
TEST(Pictures, APictureThatIsAFifoIsRefusedWithoutWaiting) {
    test::TempDir dir;
    const auto fifo = dir / "picture.svg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto loaded = repaint::loadPictures({fifo});
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->path, fifo);
}

TEST(Pictures, APictureLargerThanTheLimitIsRefusedUnread) {
    test::TempDir dir;
    const auto path = dir / "huge.png";
    {
        // Seeking past the end and writing one byte gives a file of 16,777,218 bytes, two more
        // than 16 MiB, without writing the gap. The block closes the stream before the file is
        // loaded. Its content is no PNG, so a reason about size shows that the size is judged
        // first.
        std::ofstream out(path, std::ios::binary);
        out.seekp((16 << 20) + 1);
        out.put('\0');
    }
    const auto loaded = repaint::loadPictures({path});
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->reason, "it is larger than 16 MiB, the most a picture may take");
}

// A drawing's embedded pictures take from the same budget as the pictures before it.
TEST(Pictures, ADrawingsEmbeddedPicturesShareThePixelBudget) {
    test::TempDir dir;
    const auto first = dir / "first.png";
    // The first picture takes 2,097,152 of the 3,145,728 pixels and leaves 1,048,576. The embedded
    // one has 1100 x 1100, or 1,210,000: it fits when loaded alone and not after the first, so the
    // order of the paths decides which is refused.
    crafted::PngShape shape;
    shape.width = 1024;
    shape.height = 2048;
    writeFile(first, crafted::png(shape));
    const auto drawing = dir / "drawing.svg";
    writeFile(drawing, crafted::svgEmbedding(onePng(1100, {255, 0, 0, 255}), 1));
    const auto alone = repaint::loadPictures({drawing});
    EXPECT_FALSE(alone.failure) << alone.failure->reason;
    const auto both = repaint::loadPictures({first, drawing});
    ASSERT_TRUE(both.failure);
    EXPECT_EQ(both.failure->path, drawing);
    EXPECT_EQ(both.failure->reason, "its embedded pictures hold more than the 1048576 pixels left "
                                    "of the pictures' budget of 3 million");
}

TEST(Pictures, ThePixelBudgetIsSharedByEveryPicture) {
    test::TempDir dir;
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 2; ++i) {
        paths.push_back(dir / ("half" + std::to_string(i) + ".png"));
        crafted::PngShape shape;
        shape.width = 1024;
        shape.height = 2048; // two thirds of the budget each
        writeFile(paths.back(), crafted::png(shape));
    }
    // One picture alone stays within the budget. The budget starts afresh with each call, so this
    // load takes nothing from the next one.
    EXPECT_FALSE(repaint::loadPictures({paths[0]}).failure);
    const auto both = repaint::loadPictures(paths);
    ASSERT_TRUE(both.failure);
    // Pictures are charged in the order they are given, so the second is the one named although
    // both are the same size.
    EXPECT_EQ(both.failure->path, paths[1]);
    EXPECT_EQ(both.failure->reason, "it is 1024 x 2048 pixels, more than the 1048576 pixels left "
                                    "of the pictures' budget of 3 million");
}

// ---- What the command line says: one line naming the picture, nothing from the libraries
// ----

struct CliCase {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
    std::string reason;
};

class PictureMessage : public testing::TestWithParam<CliCase> {};

// Runs the command line program on the picture and compares the whole of standard error. Any line
// printed by a decoding library as well would make the comparison fail, and so would a different
// prefix or path.
TEST_P(PictureMessage, IsTheOnlyLineOnStandardError) {
    test::TempDir dir;
    const auto path = dir / GetParam().file;
    writeFile(path, GetParam().make());
    // Any file will do as the program: the picture is read first.
    const auto program = dir / "app.exe";
    writeFile(program, Bytes(4096, 0));
    const auto run = test::runCli(
        {"repaint", "--dry-run", program.string(), (dir / "out.exe").string(), path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvistan-cli: cannot read picture " + path.string() + ": " +
                           GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureMessage,
    testing::Values(
        CliCase{"pngWithADamagedCrc", "damaged.png",
                [] {
                    crafted::PngShape shape;
                    shape.damagedPixelsCrc = true;
                    return crafted::png(shape);
                },
                "it is a damaged PNG (IDAT: CRC error)"},
        CliCase{"jpegCutShort", "short.jpg",
                [] {
                    // Qt writes a real JPEG, of which the first 200 bytes are kept. As the
                    // expected message says, they end before the scan with the pixels begins, so
                    // there is nothing to decode even in part.
                    QImage image(8, 8, QImage::Format_RGB32);
                    image.fill(Qt::red);
                    QByteArray data;
                    QBuffer buffer(&data);
                    buffer.open(QIODevice::WriteOnly);
                    image.save(&buffer, "JPEG");
                    return Bytes(data.begin(), data.begin() + 200);
                },
                "it is a damaged JPEG (Invalid JPEG file structure: missing SOS marker)"},
        CliCase{"svgCutShort", "short.svg",
                [] {
                    // The closing tag is left off on purpose. The message gives the column at
                    // which the text ends, so a change to the shared opening tag or to this
                    // rectangle shifts the 155 expected below.
                    return crafted::text(std::string(crafted::svgOpen) +
                                         R"(<rect width="9" height="9"/>)");
                },
                "it is not an SVG drawing that can be rendered (XML parse error: Error domain 1 "
                "code 77 on line 1 column 155 of data: Premature end of data in tag svg line 1)"},
        CliCase{"svgzInflatingToOneGibibyte", "bomb.svgz",
                [] {
                    return crafted::gzipOfBlanks(std::uint64_t{1} << 30, crafted::svgOpen,
                                                 "</svg>");
                },
                "it inflates to more than 16 MiB, the most a drawing may hold"},
        CliCase{"pngOf5000PixelsInAFewBytes", "large.png",
                [] {
                    return onePng(5000, {0, 0, 0, 0});
                },
                "it is 5000 x 5000 pixels, more than the 3 million pixels a picture may hold"}),
    [](const auto& row) { return std::string(row.param.name); });

// The original is read again while the result is made from it: when it is cut short meanwhile,
// that is a failure to read the original, not to write the result.
TEST(Messages, AnOriginalCutShortWhileItIsCopiedIsAFailureToReadIt) {
    // The program is built once and its bytes are written out afresh for each attempt, because an
    // attempt may shorten its copy.
    test::PeBuilder builder;
    // Images that take a while to make, so the cut lands well before the copy.
    builder.addIconGroup("MAINICON",
                         {test::dibImage(32, 32, 32, test::testPattern(32, 32, 200, 3)),
                          test::pngImage(256, 256, test::testPattern(256, 256, 64, 3))});
    const auto program = builder.build();
    // On a loaded machine the cutting thread may wake only after the whole run; such an attempt
    // proves nothing and is made again, on a fresh file.
    for (int attempt = 0; attempt < 50; ++attempt) {
        test::TempDir dir;
        const auto original = dir / "app.exe";
        const auto result = dir / "app-new.exe";
        const auto picture = dir / "picture.png";
        writeFile(original, Bytes(program.begin(), program.end()));
        writeFile(picture, onePng(32, {200, 30, 60, 255}));

        // Once repaint has first read the original, and so has measured it, the padding after its
        // last image is cut away: what is read before the copy is all there, the copy finds the
        // file short.
        const std::size_t cut = 64;
        // The watch is in place before repaint starts, so its first read cannot be missed. Both
        // assertions also come before the thread is started: returning from the test with an
        // unjoined thread would end the process.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, original.c_str(), IN_ACCESS), 0);
        std::thread cutter([&] {
            // The buffer is aligned for the event structure and has room beyond it for a file
            // name, since inotify refuses a read whose buffer is too small for the next event.
            alignas(inotify_event) char event[sizeof(inotify_event) + 256];
            // Blocks until the original is first read, then shortens it by 64 bytes.
            if (::read(watch, event, sizeof event) > 0)
                std::filesystem::resize_file(original, program.size() - cut);
        });
        repaint::Request request;
        request.original = original;
        request.result = result;
        request.pictures = {picture};
        const auto outcome = repaint::repaint(request);
        // Joined before the outcome is judged and the watch is closed, since the thread reads from
        // the watch and refers to variables of this attempt.
        cutter.join();
        ::close(watch);
        // A result as long as the uncut program means the copy was finished before the cut. The
        // size is asked for just when the status says a result was written, as otherwise there may
        // be no file to measure. A result that was written but is shorter does not count as late
        // and fails the checks below.
        const bool cutCameLate = outcome.status == repaint::Status::Written &&
                                 std::filesystem::file_size(result) == program.size();
        if (cutCameLate)
            continue;
        // The failure must name the original and be marked as a reading one, and no partly written
        // result may be left behind.
        EXPECT_EQ(outcome.status, repaint::Status::FileFailure);
        EXPECT_EQ(outcome.failurePath, original);
        EXPECT_FALSE(outcome.failureWhileWriting) << outcome.failureReason;
        EXPECT_FALSE(std::filesystem::exists(result));
        return;
    }
    // Fifty late cuts say something about the machine and nothing about repaint, so the test is
    // skipped rather than failed.
    GTEST_SKIP() << "the cut never landed before the copy on this machine";
}

} // namespace
} // namespace orvistan
