#include "craftedpictures.h"
#include "decode/drawclient.h"
#include "repaint/sources.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvistan {
namespace {

namespace crafted = test::crafted;

const std::string tookTooLong = "it took longer than 1.5 s to draw";
const std::string neededTooMuch = "it needed more than 80 MB to draw";
const std::string damagedAnswer = "the drawing process answered with damaged data";
const std::string stopped =
    "drawing it tried to write a file, connect or start a program, which was stopped";

std::filesystem::path written(const test::TempDir& dir, const std::string& name,
                              const std::string& content) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The platform's drawing process, or the misbehaving one, for the cases of one table.
class WithDrawProgram {
public:
    explicit WithDrawProgram(const std::filesystem::path& program) {
        decode::useDrawProgram(program);
    }
    WithDrawProgram(const WithDrawProgram&) = delete;
    WithDrawProgram& operator=(const WithDrawProgram&) = delete;
    ~WithDrawProgram() { decode::useDrawProgram({}); }
};

// ---- Every way a drawing process can fail ends within the bound, with its message ----

struct Fault {
    const char* name;
    const char* picture; // what the misbehaving engine reads as its fault
    std::string reason;
};

class DrawProcessFault : public testing::TestWithParam<Fault> {};

TEST_P(DrawProcessFault, EndsWithThePicturesMessage) {
    const WithDrawProgram faulty(ORVISTAN_FAULTY_DRAW);
    test::TempDir dir;
    const auto path = written(dir, "picture", GetParam().picture);
    const auto loaded = repaint::loadPictures({path});
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->path, path);
    EXPECT_EQ(loaded.failure->reason, GetParam().reason);
    EXPECT_FALSE(std::filesystem::exists(dir / "orvistan-draw-was-here"));
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, DrawProcessFault,
    testing::Values(Fault{"processorTime", "fault:spin", tookTooLong},
                    Fault{"wallClock", "fault:sleep", tookTooLong},
                    Fault{"memory", "fault:allocate", neededTooMuch},
                    Fault{"libraryOutOfMemory", "fault:library-out-of-memory", neededTooMuch},
                    Fault{"crashOfARaster", "fault:crash", "the picture library failed on it"},
                    Fault{"crashOfADrawing", "<!--fault:crash-->", "the SVG library failed on it"},
                    Fault{"fileWritten", "fault:write", stopped},
                    Fault{"programStarted", "fault:exec", stopped},
                    Fault{"fileRead", "fault:read", "open: Permission denied"},
                    Fault{"garbageAnswer", "fault:garbage", damagedAnswer},
                    Fault{"frameLargerThanAsked", "fault:oversize", damagedAnswer},
                    Fault{"answerCutShort", "fault:cut-short", damagedAnswer}),
    [](const auto& row) { return std::string(row.param.name); });

// A drawing read well that fails when it is drawn at a size: the repaint ends with its message.
class DrawingFault : public testing::TestWithParam<Fault> {};

TEST_P(DrawingFault, EndsWithThePicturesMessage) {
    const WithDrawProgram faulty(ORVISTAN_FAULTY_DRAW);
    test::TempDir dir;
    const auto path = written(dir, "drawing.svg", GetParam().picture);
    const auto loaded = repaint::loadPictures({path});
    ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
    try {
        (void)repaint::pictureFor(loaded.sources.at(0), repaint::Making::Rendered, 48, 48);
        FAIL() << "drawn";
    } catch (const repaint::PictureFailedError& error) {
        EXPECT_EQ(error.failure().path, path);
        EXPECT_EQ(error.failure().reason, GetParam().reason);
    }
    // The process is gone; every size after says the same.
    EXPECT_THROW((void)repaint::pictureFor(loaded.sources.at(0), repaint::Making::Rendered, 16, 16),
                 repaint::PictureFailedError);
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, DrawingFault,
    testing::Values(Fault{"processorTime", "<!--fault:render-spin-->", tookTooLong},
                    Fault{"crash", "<!--fault:render-crash-->", "the SVG library failed on it"},
                    Fault{"garbageAnswer", "<!--fault:render-garbage-->", damagedAnswer}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The platform's engine in its sandbox ----

TEST(Sandbox, TextIsDrawnWithItsFontsInsideTheSandbox) {
    test::TempDir dir;
    // A capital W of 60 pixels in the default family and in a generic one: it covers the middle
    // of the canvas, which stays transparent when no font was loaded before the filter closed.
    for (const std::string family : {"", R"( font-family="sans-serif")"}) {
        const auto path = written(dir, "text.svg",
                                  R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" )"
                                  R"(height="64"><text x="0" y="55" font-size="64")" +
                                      family + R"( fill="#0000ff">W</text></svg>)");
        const auto loaded = repaint::loadPictures({path});
        ASSERT_FALSE(loaded.failure) << loaded.failure->reason;
        const auto picture =
            repaint::pictureFor(loaded.sources.at(0), repaint::Making::Rendered, 64, 64);
        std::size_t blue = 0;
        for (std::size_t i = 0; i < picture.pixels.size(); i += 4)
            if (picture.pixels[i + 2] > 200 && picture.pixels[i + 3] > 200)
                ++blue;
        EXPECT_GT(blue, 300u) << family;
    }
}

struct Hostile {
    const char* name;
    const char* file;
    std::function<crafted::Bytes()> make;
    std::string reason;
};

class HostilePicture : public testing::TestWithParam<Hostile> {};

TEST_P(HostilePicture, EndsWithThePicturesMessage) {
    test::TempDir dir;
    const auto path = dir / GetParam().file;
    const auto bytes = GetParam().make();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    const auto loaded = repaint::loadPictures({path});
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->reason, GetParam().reason);
}

std::string repeated(std::string_view what, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += what;
    return out;
}

// Drawings with a filter used on one square.
crafted::Bytes filtered(const std::string& filter) {
    return crafted::text(
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><filter id="f">)svg" +
        filter +
        R"svg(</filter><rect width="64" height="64" fill="red" filter="url(#f)"/></svg>)svg");
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, HostilePicture,
    testing::Values(
        // librsvg aborts on a convolution matrix of an order past 100.
        Hostile{"libraryAbort", "convolve.svg",
                [] {
                    return filtered(R"svg(<feConvolveMatrix order="101" kernelMatrix=")svg" +
                                    repeated("1 ", 101 * 101) + R"svg("/>)svg");
                },
                "the SVG library failed on it"},
        // A selector nested so deep that parsing it overflows the stack.
        Hostile{"stackOverflow", "nested.svg",
                [] {
                    return crafted::text(
                        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)svg"
                        "<style>" +
                        repeated(":not(", 50000) + "a" + repeated(")", 50000) +
                        R"svg({fill:red}</style><rect width="64" height="64"/></svg>)svg");
                },
                "the SVG library failed on it"},
        Hostile{"turbulenceOfAMillionOctaves", "turbulence.svg",
                [] {
                    return filtered(
                        R"svg(<feTurbulence baseFrequency="0.1" numOctaves="1000000"/>)svg");
                },
                tookTooLong},
        Hostile{"jpegOfMillionsOfComments", "comments.jpg",
                [] {
                    crafted::Bytes bytes = {0xff, 0xd8};
                    for (int i = 0; i < 3'000'000; ++i)
                        bytes.insert(bytes.end(), {0xff, 0xfe, 0x00, 0x02});
                    bytes.insert(bytes.end(), {0xff, 0xd9});
                    return bytes;
                },
                "it is a JPEG of more than 1000 markers besides its scans, the most a picture "
                "may have"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan
