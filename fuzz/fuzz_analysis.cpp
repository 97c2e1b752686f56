// Runs the whole analysis of one program over arbitrary bytes: the map, every match and where it
// lies, the desktop's and wine's choice at every reported size, the `auto` choice and the
// checksum, checking that everything they point at lies inside the input.
#include "analysis/scanreport.h"
#include "integrity/integrity.h"
#include "pe/iconchoice.h"
#include "require.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvistan::analysis;
    const auto file = inputFile("program.exe", data, size);
    const auto report = scanProgram(file);
    const auto& map = report.map;
    for (const auto& resource : map.resources)
        require(resource.offset <= size && resource.size <= size - resource.offset);
    require(map.groupImages.size() == map.groups.size());
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
        require(map.groupImages[g].size() == map.groups[g].entries.size());
        for (const auto& image : map.groupImages[g])
            require(!image || *image < map.resources.size());
    }
    for (const auto& scan : report.kinds) {
        for (const auto& hit : scan.hits) {
            require(hit.location.offset < size);
            require(!hit.location.resource || *hit.location.resource < map.resources.size());
            require(!hit.location.group || *hit.location.group < map.groups.size());
            (void)describe(map, hit.location, scan.kind->pixels);
        }
    }
    if (map.desktopGroup) {
        const auto& images = map.groups[*map.desktopGroup].entries;
        for (const auto pixels : orvistan::pe::reportedSizes) {
            const auto shown = shownImage(map, pixels);
            const auto wine = wineShownImage(map, pixels);
            require(shown.has_value() == !images.empty() && (!shown || *shown < images.size()));
            require(wine.has_value() == !images.empty() && (!wine || *wine < images.size()));
        }
    }
    (void)desktopIconText(map);
    for (std::size_t k = 0; k < report.kinds.size(); ++k) {
        const auto choice = chooseAutomatically(report, k);
        require(choice.choice == orvistan::pe::BlockChoice::None || !report.kinds[k].hits.empty());
    }
    if (map.checksumOffset)
        (void)orvistan::integrity::peChecksumAfter(file, *map.checksumOffset, size, {});
    return 0;
}
