// Lists the icons of arbitrary bytes (program or .ico file) and assembles each as a one-image
// .ico file, which must read back as exactly that one icon, and as an .ico file of its whole group.
#include "pe/iconimage.h"
#include "pe/iconreader.h"
#include "require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

        // The whole group as an .ico file reads back as one icon with the same chosen image.
        const auto group = groupAsIcoFile(source, i);
        require(group.has_value());
        MemorySource whole(*group);
        const auto kept = listIcons(whole);
        require(kept && kept->size() == 1);
        const IconImageInfo& same = (*kept)[0].chosen;
        require(same.width == before.width && same.height == before.height &&
                same.bitCount == before.bitCount && same.png == before.png);
    }
    return 0;
}
