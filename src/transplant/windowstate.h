#pragma once

#include <array>
#include <string>

namespace orvistan {

// Picture kinds as the desktop numbers them; only Icon passes a slot's test.
enum class PictureKind { None = 0, Bitmap = 1, Metafile = 2, Icon = 3 };

// An icon slot: the kind of picture it holds and its box's size in screen pixels.
struct SlotState {
    PictureKind kind = PictureKind::Icon;
    int widthPixels = 0;
    int heightPixels = 0;
};

// The main window's controls as the transplant and the write command read them, taken as plain
// values when Write File is clicked (the command line fills them from its options). Named after
// the controls they come from. Paths are in the file system's own encoding.
struct WindowValues {
    SlotState picIcon32{PictureKind::Icon, 32, 32};
    SlotState picIcon16{PictureKind::Icon, 16, 16};
    std::string txtFilePath;
    std::string txtIcon32Path;
    std::string txtIcon16Path;
    std::string txtEndFile;
    std::string cmbLanguage; // the selected entry's text, empty when none is selected
    // chkReplace[0] replaces 32x32 images, chkReplace[1] 16x16 ones.
    std::array<bool, 2> chkReplace{true, true};
};

} // namespace orvistan
