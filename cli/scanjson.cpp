#include "scanjson.h"

#include "pe/iconchoice.h"
#include "scanwords.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace orvistan::cli {
namespace {

using namespace analysis;
using Json = nlohmann::ordered_json;

void addEntry(Json& json, const pe::IconDirEntry& entry) {
    const auto image = entry.candidate();
    json["width"] = image.width;
    json["height"] = image.height;
    json["bitCount"] = image.depth;
}

Json shownJson(const ProgramMap& map, std::optional<std::size_t> shown) {
    if (!shown)
        return nullptr;
    Json json;
    json["image"] = *shown + 1;
    addEntry(json, map.groups[*map.desktopGroup].entries[*shown]);
    if (const auto resource = imageResource(map, *map.desktopGroup, *shown))
        json["offset"] = map.resources[*resource].offset;
    return json;
}

// The sections, those without data, the data after them and the checksum.
void addSections(Json& json, const ProgramMap& map, std::size_t size) {
    Json sections = Json::array();
    for (const auto& section : map.sections)
        sections.push_back(
            {{"name", section.name}, {"offset", section.offset}, {"size", section.size}});
    json["sections"] = std::move(sections);
    json["sectionCount"] = map.sectionCount;
    Json empty = Json::array();
    for (const auto& section : map.emptySections)
        empty.push_back({{"name", section.name},
                         {"reason", section.pastEnd ? "raw-data-past-end" : "no-raw-data"}});
    json["sectionsWithoutData"] = std::move(empty);
    if (map.sectionsEnd < size)
        json["appendedData"] = {{"offset", map.sectionsEnd}, {"size", size - map.sectionsEnd}};
    else
        json["appendedData"] = nullptr;
    if (map.checksumOffset)
        json["checksum"] = map.checksum;
}

// The desktop's group and the image Windows and wine draw of it at each size.
Json desktopJson(const ProgramMap& map) {
    if (!map.desktopGroup)
        return nullptr;
    const auto& group = map.groups[*map.desktopGroup];
    Json desktop;
    desktop["group"] = group.name.text();
    desktop["shownAt32"] = shownJson(map, shownImage(map, 32));
    desktop["shownAt16"] = shownJson(map, shownImage(map, 16));
    Json sizes = Json::array();
    for (const auto pixels : pe::reportedSizes)
        sizes.push_back({{"pixels", pixels},
                         {"windows", shownJson(map, shownImage(map, pixels))},
                         {"wine", shownJson(map, wineShownImage(map, pixels))}});
    desktop["sizes"] = std::move(sizes);
    return desktop;
}

Json hitJson(const ProgramMap& map, const KindHit& hit, std::uint32_t pixels) {
    const auto& at = hit.location;
    Json entry;
    entry["offset"] = at.offset;
    entry["region"] = regionKey(at.region);
    entry["description"] = describe(map, at, pixels);
    if (at.region == Region::IconImage && at.group) {
        entry["group"] = map.groups[*at.group].name.text();
        entry["image"] = at.image + 1;
    }
    if (at.resource) {
        const auto& resource = map.resources[*at.resource];
        entry["resource"] = {{"type", resource.type},
                             {"name", resource.name},
                             {"language", resource.language},
                             {"offset", resource.offset},
                             {"size", resource.size}};
    }
    if (at.section)
        entry["section"] = map.sections[*at.section].name;
    entry["desktopIcon"] = at.desktopIcon();
    entry["shownByDesktop"] = at.shown;
    entry["runsPastEnd"] = hit.runsPastEnd;
    return entry;
}

Json kindsJson(const ScanReport& report) {
    Json kinds = Json::array();
    for (const auto& scan : report.kinds) {
        Json kind;
        kind["kind"] = scan.kind->name;
        kind["length"] = scan.kind->length;
        // Every match; a long list in hits holds the first ones and the last.
        kind["count"] = scan.count;
        Json hits = Json::array();
        for (const auto& hit : scan.hits)
            hits.push_back(hitJson(report.map, hit, scan.kind->pixels));
        kind["hits"] = std::move(hits);
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

// What each last operation replaces of each kind.
Json labelsJson(const ScanReport& report) {
    Json labels = Json::array();
    for (const auto& label : report.labels) {
        Json entry;
        entry["label"] = label.label;
        entry["choice"] = choiceText(label.choice);
        for (std::size_t k = 0; k < report.kinds.size(); ++k) {
            const std::string name(report.kinds[k].kind->name);
            if (!label.hit[k]) {
                entry[name] = nullptr;
                continue;
            }
            const auto& at = report.kinds[k].hits[*label.hit[k]].location;
            entry[name] = {{"offset", at.offset}, {"desktopIcon", at.desktopIcon()}};
        }
        labels.push_back(std::move(entry));
    }
    return labels;
}

Json replacingJson(const ScanReport& report) {
    Json replacing = Json::object();
    for (std::size_t k = 0; k < report.kinds.size(); ++k) {
        Json names = Json::array();
        for (const auto label : report.labelsReplacingDesktopIcon(k))
            names.push_back(label);
        replacing[std::string(report.kinds[k].kind->name)] = std::move(names);
    }
    return replacing;
}

} // namespace

void printScanJson(const std::string& path, std::size_t size, const ScanReport& report) {
    const auto& map = report.map;
    Json json;
    json["file"] = path;
    json["size"] = size;
    json["pe"] = map.pe;
    if (!map.damage.empty())
        json["damage"] = map.damage;
    if (map.pe) {
        json["format"] = map.pe32Plus ? "PE32+" : "PE32";
        addSections(json, map, size);
        json["desktopIcon"] = desktopJson(map);
    }
    json["kinds"] = kindsJson(report);
    json["lastOperations"] = labelsJson(report);
    json["replacingDesktopIcon"] = replacingJson(report);
    // Names come from the program; bytes that are not UTF-8 (section names) become U+FFFD.
    std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

} // namespace orvistan::cli
