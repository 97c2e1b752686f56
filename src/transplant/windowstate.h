#pragma once

#include <string>

namespace orvistan {

// Picture kinds as the desktop numbers them; only Icon passes a slot's test.
enum class PictureKind { None = 0, Bitmap = 1, Metafile = 2, Icon = 3 };

struct SlotState {
    PictureKind kind = PictureKind::None;
    int widthTwips = 0;
    int heightTwips = 0;
};

// The main window's controls as the transplant and the write command read them, at the moment
// they run. The window implements this over its live controls; tests and the command line over
// plain values. Paths are in the file system's own encoding.
class WindowState {
public:
    virtual ~WindowState() = default;

    [[nodiscard]] virtual SlotState picIcon32() const = 0;
    [[nodiscard]] virtual SlotState picIcon16() const = 0;
    [[nodiscard]] virtual int twipsPerPixelX() const = 0;
    [[nodiscard]] virtual int twipsPerPixelY() const = 0;
    [[nodiscard]] virtual std::string txtFilePath() const = 0;
    [[nodiscard]] virtual std::string txtIcon32Path() const = 0;
    [[nodiscard]] virtual std::string txtIcon16Path() const = 0;
    [[nodiscard]] virtual std::string txtEndFile() const = 0;
    // The selected entry's text, empty when none is selected.
    [[nodiscard]] virtual std::string cmbLanguage() const = 0;
    // chkReplace(0) replaces 32x32 images, chkReplace(1) 16x16 ones.
    [[nodiscard]] virtual bool chkReplace(int index) const = 0;
};

} // namespace orvistan
