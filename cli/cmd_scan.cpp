/*
 * Scans a program for 16-colour icon images and prints where each lies, which of them each last
 * operation would replace and which image the desktop draws. runScan has scanProgram build the
 * whole ScanReport, then hands it to printText or printJson, which only read it. The report refers
 * to its parts by index: groups, resources and sections into the map, label hits into the hits of
 * the matching kind. An optional index that is empty means there is no such part.
 */
#include "analysis/scanreport.h"
#include "commandline.h"
#include "commands.h"
#include "pe/iconchoice.h"
#include "programfile.h"
#include "text/numbertext.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace orvistan::cli {
namespace {

using namespace analysis;
using Json = nlohmann::ordered_json;

constexpr std::string_view scanHelp = R"(Usage: orvistan-cli scan PROGRAM [--json] [--quiet]

Lists the file offsets where a 16-colour 32x32 or 16x16 image header occurs in PROGRAM and
where each lies: in an icon image of the resource directory (which group, and whether the
desktop shows that group), in another resource (e.g. form data holding a whole .ico), in a
section outside the resources, in appended data after the last section, or outside every
section. Then which match each last operation would replace, and which last operations
replace the desktop's own icon, and which image of the desktop's group Windows and wine draw
at 16, 20, 24, 32, 40, 48, 64 and 256 pixels. --json prints the same as one JSON object.
Of more than 64 matches of one kind, the first 64 and the last are listed, with the count.
--quiet prints nothing unless PROGRAM cannot be scanned.
)";

std::string choiceText(analysis::BlockChoice choice) {
    return choice == analysis::BlockChoice::First  ? "first"
           : choice == analysis::BlockChoice::Last ? "last"
                                                   : "none";
}

// "17 sections (1 without raw data: .bss)": every section the header counts, and which of them
// hold no bytes of the file.
std::string sectionsText(const ProgramMap& map) {
    // The count covers every section, while the notes name only those without bytes in the file.
    // With .bss empty and .rsrc beyond the end, 17 sections read "17 sections (1 without raw data:
    // .bss; 1 whose raw data lies past the end of the file: .rsrc)".
    std::string text =
        std::to_string(map.sectionCount) + (map.sectionCount == 1 ? " section" : " sections");
    std::string notes;
    // One pass for each reason, so the names stay grouped by reason whatever their order in the
    // header; a reason without sections adds nothing.
    for (const bool pastEnd : {false, true}) {
        std::string names;
        std::size_t count = 0;
        for (const auto& section : map.emptySections) {
            if (section.pastEnd != pastEnd)
                continue;
            // The count is still 0 for the first name, so only later names get a comma in front.
            names += (count++ == 0 ? "" : ", ") + section.name;
        }
        if (count == 0)
            continue;
        notes +=
            (notes.empty() ? "" : "; ") + std::to_string(count) +
            (pastEnd ? " whose raw data lies past the end of the file: " : " without raw data: ") +
            names;
    }
    return notes.empty() ? text : text + " (" + notes + ")";
}

// For a file of 5000 bytes whose sections end at 4608, the text closes with 392 bytes of appended
// data and the offset 4608 in hex.
std::string programText(const ProgramMap& map, std::size_t size) {
    std::string text = std::to_string(size) + " bytes, ";
    // damage is worded by how far the reading got: without a readable PE header it explains why
    // the file is no PE file, and further down, with the header read, why the resources cannot be
    // read.
    if (!map.pe)
        return text +
               (map.damage.empty() ? "not a PE file" : "not a readable PE file: " + map.damage);
    text += map.pe32Plus ? "PE32+ program" : "PE32 program";
    text += ", " + sectionsText(map);
    if (!map.damage.empty())
        text += ", resources unreadable (" + map.damage + ")";
    if (map.sectionsEnd < size)
        text += ", " + std::to_string(size - map.sectionsEnd) + " bytes of appended data at " +
                text::hexText(map.sectionsEnd);
    return text;
}

// shown counts from 0 within the desktop's group, and the text counts from 1. A set value requires
// map.desktopGroup to be set, since it is dereferenced without a test.
std::string shownText(const ProgramMap& map, std::optional<std::size_t> shown) {
    if (!shown)
        return "nothing";
    return "image " + std::to_string(*shown + 1) + " (" +
           entryText(map.groups[*map.desktopGroup].entries[*shown]) + ")";
}

// "at 32x32: Windows image 3 (32x32, 32 bits), wine image 3 (32x32, 32 bits)"
std::string drawnText(const ProgramMap& map, std::uint32_t pixels) {
    // Windows and wine are asked separately because they can choose different images of the same
    // group at the same size.
    return "at " + std::to_string(pixels) + "x" + std::to_string(pixels) + ": Windows " +
           shownText(map, shownImage(map, pixels)) + ", wine " +
           shownText(map, wineShownImage(map, pixels));
}

void printText(const std::string& path, std::size_t size, const ScanReport& report) {
    std::cout << printable(path) << ": " << printable(programText(report.map, size)) << '\n';
    if (report.map.pe)
        std::cout << "Desktop's icon: " << printable(desktopIconText(report.map)) << '\n';
    // drawnText needs a desktop group, so the table is left out when the program has none.
    if (report.map.desktopGroup) {
        std::cout << "Drawn at each size:\n";
        for (const auto pixels : pe::reportedSizes)
            std::cout << "  " << drawnText(report.map, pixels) << '\n';
    }
    for (const auto& scan : report.kinds) {
        std::cout << "\n"
                  << scan.kind->name << " 16-colour images (" << scan.kind->length
                  << " bytes): " << scan.count << " found\n";
        // hits can be shorter than count, as a long list keeps its first matches and the last one.
        // With 100 matches it holds 65 and leaves 35 unlisted; the line before the last says "36
        // more", because the last match is itself one of those that follow the first 64.
        for (std::size_t i = 0; i < scan.hits.size(); ++i) {
            const auto& hit = scan.hits[i];
            // A long list names its first matches, how many follow, and the last.
            if (scan.unlisted() > 0 && i + 1 == scan.hits.size())
                std::cout << "  and " << scan.unlisted() + 1 << " more; the last of them:\n";
            std::cout << "  at " << offsetText(hit.location.offset) << "  "
                      << printable(describe(report.map, hit.location, scan.kind->pixels));
            if (hit.runsPastEnd)
                std::cout << "; runs past the end of the file";
            std::cout << '\n';
        }
    }
    std::cout << "\nReplaced by each last operation:\n";
    for (const auto& label : report.labels) {
        std::string line = "  " + std::string(label.label);
        // resize pads the label to a column of 16, indent included; it would also cut a longer
        // line, so a label has to stay within 14 characters.
        line.resize(16, ' ');
        for (std::size_t k = 0; k < report.kinds.size(); ++k) {
            const auto& scan = report.kinds[k];
            line += std::string(scan.kind->name) + " ";
            // hit runs in step with report.kinds. A set value is an index into the listed hits,
            // not into all matches, so a match that a label picks has to be among those kept in
            // the list.
            if (!label.hit[k]) {
                line += "none";
            } else {
                const auto& location = scan.hits[*label.hit[k]].location;
                line += offsetText(location.offset) + " (" + choiceText(label.choice) + ")";
                if (report.map.pe)
                    line += location.desktopIcon() ? " desktop's icon" : " not the desktop's icon";
            }
            // Only the first kind is padded, to line up the second. A line of 60 characters grows
            // to 74; one of 73 grows to 75, so that two spaces always part the kinds.
            if (k == 0)
                line.resize(std::max<std::size_t>(line.size() + 2, 74), ' ');
        }
        std::cout << line << '\n';
    }
    // Without a PE file there is no desktop icon to replace, so the last table is skipped.
    if (!report.map.pe)
        return;
    std::cout << "\nLast operations that replace the desktop's icon:\n";
    for (std::size_t k = 0; k < report.kinds.size(); ++k) {
        std::string names;
        for (const auto label : report.labelsReplacingDesktopIcon(k))
            names += (names.empty() ? "" : ", ") + std::string(label);
        std::cout << "  " << report.kinds[k].kind->name << ": " << (names.empty() ? "none" : names)
                  << '\n';
    }
}

// The numbers come from candidate() and not from the entry's own fields, so that both callers'
// objects describe an image in the same way.
void addEntry(Json& json, const pe::IconDirEntry& entry) {
    const auto image = entry.candidate();
    json["width"] = image.width;
    json["height"] = image.height;
    json["bitCount"] = image.depth;
}

// Gives null when no image is shown. Otherwise the image number counts from 1, as in the text, and
// offset is left out when no resource is found for the image. As in shownText, a set value
// requires a desktop group.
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

// ordered_json keeps keys in the order they are first assigned, so the order of the statements
// here is the order in the output. Keys that describe the PE file are missing for other files,
// while kinds, lastOperations and replacingDesktopIcon are written for any file.
void printJson(const std::string& path, std::size_t size, const ScanReport& report) {
    const auto& map = report.map;
    Json json;
    json["file"] = path;
    json["size"] = size;
    json["pe"] = map.pe;
    if (!map.damage.empty())
        json["damage"] = map.damage;
    if (map.pe) {
        json["format"] = map.pe32Plus ? "PE32+" : "PE32";
        // Started as an explicit array, here and for the other lists, so that an empty list prints
        // as [] and not as null.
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
        // Null tells a reader that the file was examined and has no appended data; the key is
        // absent only when the file is no PE file.
        if (map.sectionsEnd < size)
            json["appendedData"] = {{"offset", map.sectionsEnd}, {"size", size - map.sectionsEnd}};
        else
            json["appendedData"] = nullptr;
        // The checksum is written only when its place in the header was found, so a missing key
        // differs from a checksum of 0.
        if (map.checksumOffset)
            json["checksum"] = map.checksum;
        // shownAt32 and shownAt16 give the Windows choice alone; sizes holds both choices for each
        // reported size.
        if (map.desktopGroup) {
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
            json["desktopIcon"] = std::move(desktop);
        } else {
            json["desktopIcon"] = nullptr;
        }
    }
    Json kinds = Json::array();
    for (const auto& scan : report.kinds) {
        Json kind;
        kind["kind"] = scan.kind->name;
        kind["length"] = scan.kind->length;
        // Every match; a long list in hits holds the first ones and the last.
        kind["count"] = scan.count;
        Json hits = Json::array();
        for (const auto& hit : scan.hits) {
            const auto& at = hit.location;
            Json entry;
            entry["offset"] = at.offset;
            entry["region"] = regionKey(at.region);
            entry["description"] = describe(map, at, scan.kind->pixels);
            // group and image are written only for a match inside an icon image that has a known
            // group; image counts from 1 here too.
            if (at.region == Region::IconImage && at.group) {
                entry["group"] = map.groups[*at.group].name.text();
                entry["image"] = at.image + 1;
            }
            // Independent of the region test above, so a match in an icon image can carry both its
            // group and the resource that holds it.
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
            hits.push_back(std::move(entry));
        }
        kind["hits"] = std::move(hits);
        kinds.push_back(std::move(kind));
    }
    json["kinds"] = std::move(kinds);
    Json labels = Json::array();
    for (const auto& label : report.labels) {
        Json entry;
        entry["label"] = label.label;
        entry["choice"] = choiceText(label.choice);
        // Each label gets one key per kind, named after the kind. Null means that the operation
        // finds nothing of that kind to replace, so the keys are the same in every entry.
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
    json["lastOperations"] = std::move(labels);
    // An explicit object, with a possibly empty array for each kind; a kind without such labels
    // still has its key.
    Json replacing = Json::object();
    for (std::size_t k = 0; k < report.kinds.size(); ++k) {
        Json names = Json::array();
        for (const auto label : report.labelsReplacingDesktopIcon(k))
            names.push_back(label);
        replacing[std::string(report.kinds[k].kind->name)] = std::move(names);
    }
    json["replacingDesktopIcon"] = std::move(replacing);
    // Names come from the program; bytes that are not UTF-8 (section names) become U+FFFD.
    std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

} // namespace

int runScan(Arguments args) {
    CommandLine options;
    bool json = false;
    options.app().add_flag("--json", json);
    options.parse(args);
    if (options.help()) {
        std::cout << scanHelp;
        return exitSuccess;
    }
    options.expectPositionals({"PROGRAM"});
    const std::string& path = options.positionals()[0];
    const auto program = openProgram(path);
    if (!program)
        return exitMessage;
    try {
        // The report is complete before anything is printed, so a read error during the scan
        // leaves no partial text or JSON on standard output.
        const auto report = scanProgram(*program);
        const auto size = static_cast<std::size_t>(program->size());
        if (json)
            printJson(path, size, report);
        else
            printText(path, size, report);
    } catch (const FileError& error) {
        complain(fileFailureText(error));
        return exitMessage;
    }
    return exitSuccess;
}

} // namespace orvistan::cli
