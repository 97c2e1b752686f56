// Writes the crafted pictures that once cost minutes or gigabytes, a few ordinary ones, and a
// program with a desktop icon group to repaint with them, into one folder for pictures.sh.
//   orvistan_make_pictures FOLDER

#include "craftedpictures.h"
#include "pebuilder.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace orvistan::test;

// The stream is a temporary, so the file is flushed and closed when the statement ends. An
// existing file of that name is replaced.
void save(const std::filesystem::path& path, const crafted::Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// With visible false all four channels are zero, giving a fully transparent picture; otherwise
// PngShape's own default colour stays.
crafted::Bytes onePng(std::uint32_t width, std::uint32_t height, bool visible) {
    crafted::PngShape shape;
    shape.width = width;
    shape.height = height;
    if (!visible)
        std::fill(std::begin(shape.rgba), std::end(shape.rgba), std::uint8_t{0});
    return crafted::png(shape);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvistan_make_pictures FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Creates missing parents too and accepts a folder that already exists, so the program can be
    // run again on the same one. save() itself creates no folders.
    std::filesystem::create_directories(folder);

    PeBuilder builder;
    std::vector<IconImage> images;
    for (const std::uint32_t side : {16u, 32u, 48u})
        images.push_back(dibImage(side, side, 32, testPattern(side, side, 200, 3)));
    images.push_back(pngImage(256, 256, testPattern(256, 256, 64, 3)));
    builder.addIconGroup("MAINICON", images);
    const auto program = builder.build();
    save(folder / "program.exe", crafted::Bytes(program.begin(), program.end()));

    save(folder / "svgz-1gib.svgz",
         crafted::gzipOfBlanks(std::uint64_t{1} << 30, crafted::svgOpen,
                               R"(<rect width="64" height="64" fill="#3060c0"/></svg>)"));
    // At four bytes a pixel one 5000 x 5000 picture takes 100 MB once decoded, so forty decoded
    // separately would take 4 GB.
    save(folder / "svg-40-pngs-5000.svg", crafted::svgEmbedding(onePng(5000, 5000, false), 40));
    save(folder / "svg-20000-texts.svg", crafted::svgOfTexts(20000));
    // Eight levels of ten <use> copies each, and a marker of a hundred shapes on 5,000 points.
    std::string uses =
        std::string(crafted::svgOpen) + R"(<defs><rect id="l0" width="1" height="1"/>)";
    // Each level refers ten times to the one below, so l1 stands for 10 rectangles, l2 for 100 and
    // l8 for 10^8, from only 80 <use> elements.
    for (int level = 1; level <= 8; ++level) {
        uses += "<g id=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i)
            uses += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
        uses += "</g>";
    }
    save(folder / "svg-nested-uses.svg", crafted::text(uses + R"(</defs><use href="#l8"/></svg>)"));
    std::string markers =
        std::string(crafted::svgOpen) + R"(<defs><marker id="m" markerWidth="4" markerHeight="4">)";
    for (int i = 0; i < 100; ++i)
        markers += R"(<rect width="0.1" height="0.1"/>)";
    // The path's d attribute is left open here; the loop below adds its points and the text saved
    // after that closes the quote.
    markers += R"(</marker></defs><rect width="64" height="64"/><path d="M0 0)";
    // The remainders keep every point inside 0 to 63: i = 10 gives "L10 6". A mid marker is drawn
    // at each inner vertex, 4999 of them here, so about half a million rectangles result.
    for (int i = 0; i < 5000; ++i)
        markers += " L" + std::to_string(i % 64) + " " + std::to_string(i * 7 % 64);
    // The ~ delimiter is needed because the text contains )" after url(#m, which would end a plain
    // raw string early.
    save(folder / "svg-marker-5000-points.svg",
         crafted::text(markers + R"~(" fill="none" marker-mid="url(#m)"/></svg>)~"));
    // A decoder that goes over the whole picture for each scan would visit 4 million pixels 20,000
    // times.
    save(folder / "jpeg-20000-scans.jpg", crafted::progressiveJpeg(2000, 2000, 20000));
    crafted::PngShape texts;
    texts.width = texts.height = 256;
    // Inflating every text chunk would yield 2000 * 4 MiB, nearly 8 GiB, beside a picture of only
    // 256 x 256.
    texts.textChunks = 2000;
    texts.textInflatesTo = 4u << 20;
    save(folder / "png-2000-ztxt.png", crafted::png(texts));
    save(folder / "png-5000x5000.png", onePng(5000, 5000, false));

    // The files from here on are the ordinary ones, marked by the ok- prefix: visible pixels and
    // ten scans instead of thousands.
    save(folder / "ok-png-256.png", onePng(256, 256, true));
    save(folder / "ok-png-2048x1536.png", onePng(2048, 1536, true));
    save(folder / "ok-jpeg-10-scans.jpg", crafted::progressiveJpeg(1024, 1024, 10));
    save(folder / "ok-jpeg-2048x1536.jpg", crafted::progressiveJpeg(2048, 1536, 10));
    return 0;
}
