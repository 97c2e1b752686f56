// A program linked by mingw-w64 (16, 32 and 48 pixels at 4, 8 and 32 bits, a short PNG at 256)
// is repainted from a detailed picture, and wine's own icon loader, asked for the icon at 16,
// 24, 32, 48 and 256 pixels, draws the new picture: the group's bytes were shared out anew, an
// image no desktop drew became the 24-pixel one it lacked.
#include "repaint/sources.h"
#include "repaintfixtures.h"
#include "rgbaimage.h"
#include "runcli.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvistan {
namespace {

bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The pixels drawicon.exe wrote: B, G, R, A rows from the top, laid on mid grey.
QImage drawn(const std::filesystem::path& path, int side) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    QImage image(side, side, QImage::Format_RGB32);
    if (bytes.size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4)
        return {};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) +
                             static_cast<std::size_t>(x)) *
                            4;
            const auto byte = [&](std::size_t i) {
                return static_cast<unsigned char>(bytes[at + i]);
            };
            image.setPixel(x, y, qRgb(byte(2), byte(1), byte(0)));
        }
    return image;
}

// The picture as the desktop lays it on the same grey.
QImage onGrey(const QImage& picture) {
    QImage ground(picture.size(), QImage::Format_RGB32);
    ground.fill(QColor(128, 128, 128));
    QPainter painter(&ground);
    painter.drawImage(0, 0, picture);
    return ground;
}

double meanError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

TEST(WineDrawsTheRepaint, NewPictureAtEverySize) {
    test::TempDir dir;
    const auto original = dir / "app.exe";
    const auto result = dir / "new.exe";
    const auto picture = dir / "picture.png";
    std::filesystem::copy_file(ORVISTAN_REPAINT_APP, original);
    const QImage source = test::drawnPicture(256, QColor(120, 255, 140), QColor(20, 90, 160));
    test::writeBytes(picture, test::pngFileOf(source));
    const auto run =
        test::runCli({"repaint", original.string(), result.string(), picture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto before = test::readFile(original), after = test::readFile(result);
    ASSERT_EQ(after.size(), before.size());
    const auto groups = test::groupsOf(test::Bytes(after.begin(), after.end()));
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].entries.size(), 10u);
    const test::Bytes beforeBytes(before.begin(), before.end()),
        afterBytes(after.begin(), after.end());
    EXPECT_EQ(test::outsideGroupRun(beforeBytes, afterBytes), 0u)
        << "only the group's run, its data entries and its directory change";
    bool has24 = false;
    for (const auto& entry : groups[0].entries)
        has24 = has24 || (entry.width == 24 && entry.height == 24 && entry.bitCount == 32);
    EXPECT_TRUE(has24);
    const auto verify = test::runCli({"verify", original.string(), result.string()});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    if (!have("wine") || !have("wineserver"))
        GTEST_SKIP() << "wine is not installed; the repaint itself was checked";
    std::filesystem::create_directory(dir / "out");
    const std::string environment = "WINEPREFIX=" + test::quoted((dir / "prefix").string()) +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
    const bool needDisplay = std::getenv("DISPLAY") == nullptr && have("xvfb-run");
    const auto windows = [](const std::filesystem::path& path) {
        return test::quoted("Z:" + path.string());
    };
    const std::string command = environment + (needDisplay ? "xvfb-run -a " : "") + "wine " +
                                test::quoted(ORVISTAN_DRAW_ICON) + " " + windows(dir / "out") +
                                " " + windows(original) + " " + windows(result) + " >" +
                                test::quoted((dir / "wine.log").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    std::system((environment + "wineserver -k >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << test::slurp(dir / "wine.log");

    const auto loaded = repaint::loadPictures({picture});
    ASSERT_FALSE(loaded.failure);
    for (const int side : {16, 24, 32, 48, 256}) {
        const auto size = static_cast<std::uint32_t>(side);
        const QImage want = onGrey(test::qimageOf(repaint::pictureFor(
            loaded.sources[0], side == 256 ? repaint::Making::Exact : repaint::Making::ScaledDown,
            size, size)));
        const QImage old = drawn(dir / "out" / ("1-" + std::to_string(side) + ".raw"), side);
        const QImage now = drawn(dir / "out" / ("2-" + std::to_string(side) + ".raw"), side);
        ASSERT_FALSE(now.isNull()) << side;
        // The loader takes the 32-bit image (the PNG at 256): within rounding of the picture,
        // while the original's pattern is far from it.
        EXPECT_LE(meanError(now, want), side == 256 ? 2.0 : 1.0) << side;
        EXPECT_GE(meanError(old, want), 30.0) << side;
    }
}

} // namespace
} // namespace orvistan
