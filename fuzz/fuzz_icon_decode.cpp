// Decodes arbitrary bytes as an .ico file with the window's decoder (Qt's ICO reader and the
// project's completion of what it leaves out), and the icons of a program as the icon browser
// hands them to it.
#include "decode/icodecode.h"
#include "pe/bytesource.h"
#include "pe/iconreader.h"
#include "require.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QImage direct = orvistan::decode::decodeIcoFile({data, size});
    require(direct.isNull() || (direct.width() > 0 && direct.width() <= 1024));
    orvistan::pe::MemorySource source({data, size});
    if (const auto ico = orvistan::pe::iconAsIcoFile(source, 0)) {
        const QImage image = orvistan::decode::decodeIcoFile(*ico);
        require(image.isNull() || (image.width() > 0 && image.height() > 0));
    }
    return 0;
}
