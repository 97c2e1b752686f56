#pragma once

#include <array>
#include <string>

namespace orvistan::transplant {

// Picture kinds as the desktop numbers them; only Icon passes a slot's test.
enum class PictureKind { None = 0, Bitmap = 1, Metafile = 2, Icon = 3 };

// What an icon slot holds: the kind of picture and its box's size in screen pixels.
struct SlotState {
    PictureKind kind = PictureKind::Icon;
    int widthPixels = 0;
    int heightPixels = 0;
};

// One image kind's part of a write: where its new image comes from, whether it is replaced, and
// what its slot holds, which the input checks read before any file is opened.
struct KindRequest {
    std::string iconPath;
    bool replace = true;
    SlotState slot;
};

// A write as plain values, taken at the moment it is asked for. Paths are in the file system's
// own encoding.
struct WriteRequest {
    std::string program; // the original program
    std::string result;  // where the changed program goes (it may be the program itself)
    std::string label;   // the last operation as lastOperationLabels spells it; empty when none
    // 32x32 first, then 16x16, in the order of pe::iconKinds().
    std::array<KindRequest, 2> kinds{KindRequest{{}, true, {PictureKind::Icon, 32, 32}},
                                     KindRequest{{}, true, {PictureKind::Icon, 16, 16}}};
};

} // namespace orvistan::transplant
