// Lists the icons of arbitrary bytes (program or .ico file) and assembles each as a one-image
// .ico file, which must read back as exactly that one icon.
#include "pe/iconimage.h"
#include "pe/iconreader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvistan::pe;
    MemorySource source({data, size});
    const auto icons = listIcons(source);
    if (!icons)
        return 0;
    const std::size_t checked = std::min<std::size_t>(icons->size(), 8);
    for (std::size_t i = 0; i <= checked; ++i) {
        const auto ico = iconAsIcoFile(source, i);
        require(ico.has_value() == (i < icons->size()));
        if (!ico)
            continue;
        require(ico->size() >= 22 && ico->size() - 22 <= maxImageBytes);
        MemorySource assembled(*ico);
        const auto again = listIcons(assembled);
        require(again && again->size() == 1);
        const IconImageInfo& before = (*icons)[i].chosen;
        const IconImageInfo& after = (*again)[0].chosen;
        require(before.width == after.width && before.height == after.height &&
                before.bitCount == after.bitCount && before.png == after.png);
        require(iconAsIcoFile(assembled, 0) == ico);
    }
    return 0;
}
