#include "decode/drawclient.h"
#include "decode/enginelinux.h"
#include "decode/picturelimits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Text drawn by the drawing process, behind its filter, against the same drawing drawn here by
// librsvg with every file in reach: a font or shaping face the process did not load before the
// filter closed comes out as a missing or substituted glyph.
namespace orvistan {
namespace {

struct TextCase {
    const char* name;
    std::string texts; // <text> elements, each on its own line of the canvas
};

std::vector<std::uint8_t> drawing(const std::string& texts) {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">)" + texts + "</svg>";
    return {svg.begin(), svg.end()};
}

class SandboxedText : public testing::TestWithParam<TextCase> {};

TEST_P(SandboxedText, MatchesTheDrawingDrawnInProcess) {
    const auto bytes = drawing(GetParam().texts);
    const auto here = decode::linux_engine::SvgDrawing::open(bytes, decode::limits::mostPixels);
    ASSERT_TRUE(here.drawing) << here.failure;
    for (const std::uint32_t size : {24u, 96u}) {
        const decode::Rgba expected =
            here.drawing->render({size, size, 0, 0, double(size), double(size)});
        // Loading every face takes a good part of the drawing deadline; on a machine loaded far
        // beyond its processors the deadline may fall first, which is the limit working, not the
        // fonts failing: such a try is made again.
        std::string failure;
        std::optional<decode::Rgba> drawn;
        for (int attempt = 0; attempt < 3 && !drawn; ++attempt) {
            const auto opened = decode::DrawSession::open(bytes, decode::limits::mostPixels);
            failure = opened.failure;
            if (opened.session)
                drawn = opened.session->render(size, size, 0, 0, size, size, failure);
            if (!drawn && failure.find("took longer than") == std::string::npos)
                break;
        }
        ASSERT_TRUE(drawn) << failure;
        ASSERT_EQ(drawn->pixels.size(), expected.pixels.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i)
            differing += drawn->pixels[i] != expected.pixels[i];
        EXPECT_EQ(differing, 0u) << "channels that differ at " << size << " pixels";
    }
}

std::string line(int y, const std::string& attributes) {
    return "<text x=\"2\" y=\"" + std::to_string(y) + "\" font-size=\"22\" " + attributes +
           ">Wag</text>";
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, SandboxedText,
    testing::Values(
        TextCase{"defaultFamily", line(40, "")},
        TextCase{"genericBold", line(40, R"(font-family="sans-serif" font-weight="bold")")},
        TextCase{"namedFamilyBold", line(40, R"(style="font-family:Helvetica;font-weight:bold")")},
        // More faces than cairo keeps open unlocked, the drawing's own last.
        TextCase{"manyFaces", line(20, R"(font-family="serif" font-weight="bold")") +
                                  line(38, R"(font-family="monospace" font-style="italic")") +
                                  line(56, R"(font-family="monospace" font-weight="bold")") +
                                  line(74, R"(font-family="Times New Roman" font-weight="bold")") +
                                  line(92, R"(font-family="Helvetica" font-weight="bold")")}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan
