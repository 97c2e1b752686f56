// Feeds arbitrary bytes to the program-header and resource-tree readers, checking that every
// place they report lies inside the input.
#include "pe/icondirectory.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"
#include "require.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvistan::pe;
    MemorySource source({data, size});
    const auto headers = readPeHeaders(source);
    if (!headers)
        return 0;
    require(headers->checkSumOffset + 4 <= size);
    const auto resources = readResources(source, *headers);
    if (resources) {
        for (const ResourceEntry& entry : *resources) {
            require(entry.entryOffset + 16 <= size);
            if (entry.fileOffset)
                require(*entry.fileOffset <= size && entry.size <= size - *entry.fileOffset);
        }
    }
    const auto groups = readIconGroups(source, *headers);
    if (groups) {
        for (const IconGroup& group : *groups) {
            for (const IconDirEntry& entry : group.entries)
                if (entry.imageOffset)
                    require(*entry.imageOffset <= size &&
                            entry.imageSize <= size - *entry.imageOffset);
            // The desktop's choice, whether or not its image is in the file.
            if (const auto best = bestLargeIconEntry(group.entries))
                require(*best < group.entries.size());
            require(bestLargeIconEntry(group.entries).has_value() == !group.entries.empty());
        }
    }
    return 0;
}
