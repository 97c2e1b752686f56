#include "commands.h"
#include "options.h"
#include "pe/iconreader.h"
#include "programfile.h"
#include "usage.h"

#include <charconv>
#include <iostream>
#include <string>
#include <system_error>

#ifdef ORVISTAN_PNG_EXPORT
#include "decode/icodecode.h"

#include <QImageWriter>
#include <QString>
#endif

namespace orvistan::cli {
namespace {

constexpr std::string_view iconsHelp = R"(Usage: orvistan-cli icons PROGRAM [--png N OUT.png]

Lists the icons of PROGRAM (a Windows program or DLL, or an .ico file) as the icon browser shows
them: first "N icons", then one line per icon with its index (from 0), its group's name or
number ("-" for an .ico file) and the image that stands for it (the one closest to 32x32, at
the richest colour depth), e.g. "0 MAINICON 32x32, 8 bpp" or "1 #2 256x256, 32 bpp, png".

  --png N OUT.png   also write icon N (from 0) to OUT.png
)";

std::string imageText(const pe::IconImageInfo& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
           std::to_string(image.bitCount) + " bpp" + (image.png ? ", png" : "");
}

std::size_t iconNumber(const std::string& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError("--png needs an icon number (from 0), not '" + text + "'");
    return value;
}

#ifdef ORVISTAN_PNG_EXPORT
int writePng(pe::ByteSource& source, const std::string& path, std::size_t index, std::size_t count,
             const std::string& out) {
    if (index >= count) {
        complain(path + ": there is no icon " + std::to_string(index) + " (it has " +
                 std::to_string(count) + ")");
        return exitMessage;
    }
    const auto ico = pe::iconAsIcoFile(source, index);
    const QImage image = ico ? decodeIcoFile(*ico) : QImage();
    if (image.isNull()) {
        complain(path + ": icon " + std::to_string(index) + " cannot be decoded");
        return exitMessage;
    }
    QImageWriter writer(QString::fromStdString(out), "png");
    if (!writer.write(image)) {
        complain("cannot write " + out + ": " + writer.errorString().toStdString());
        return exitMessage;
    }
    return exitSuccess;
}
#endif

} // namespace

int runIcons(Arguments args) {
    const Options options(args, {"--png"});
    if (options.help()) {
        std::cout << iconsHelp;
        return exitSuccess;
    }
    const auto png = options.value("--png");
    if (png)
        options.expectPositionals({"PROGRAM", "OUT.png"});
    else
        options.expectPositionals({"PROGRAM"});
    [[maybe_unused]] const std::size_t pngIndex = png ? iconNumber(*png) : 0;
    const std::string& path = options.positionals()[0];
#ifndef ORVISTAN_PNG_EXPORT
    if (png) {
        complain("this build has no PNG export (it was built without Qt)");
        return exitMessage;
    }
#endif

    if (!readable(path))
        return exitMessage;
    std::error_code error;
    const auto source = pe::FileSource::open(path, error);
    if (!source) {
        complain("cannot read " + printable(path) + ": " + error.message());
        return exitMessage;
    }
    const auto listing = pe::readIconListing(*source);
    if (!listing) {
        complain(path + ": not a program or icon file");
        return exitMessage;
    }
    if (listing->damage)
        complain(path + ": " + pe::describe(*listing->damage) + "; no icons can be read");

    std::cout << listing->icons.size() << " icons\n";
    for (std::size_t i = 0; i < listing->icons.size(); ++i) {
        const auto& icon = listing->icons[i];
        std::cout << i << ' ' << (icon.group.empty() ? "-" : printable(icon.group)) << ' '
                  << imageText(icon.chosen) << '\n';
    }
    std::cout.flush();
#ifdef ORVISTAN_PNG_EXPORT
    if (png)
        return writePng(*source, path, pngIndex, listing->icons.size(), options.positionals()[1]);
#endif
    return exitSuccess;
}

} // namespace orvistan::cli
