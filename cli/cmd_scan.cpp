#include "analysis/scanreport.h"
#include "commands.h"
#include "jsonwriter.h"
#include "options.h"
#include "programfile.h"

#include <algorithm>
#include <iostream>

namespace orvistan::cli {
namespace {

using namespace analysis;

constexpr std::string_view scanHelp = R"(Usage: orvistan-cli scan PROGRAM [--json]

Lists the file offsets where a 16-colour 32x32 or 16x16 image header occurs in PROGRAM and
where each lies: in an icon image of the resource directory (which group, and whether the
desktop shows that group), in another resource (e.g. form data holding a whole .ico), in a
section outside the resources, in appended data after the last section, or outside every
section. Then which match each last operation would replace, and which last operations
replace the desktop's own icon. --json prints the same as one JSON object.
)";

std::string choiceText(BlockChoice choice) {
    return choice == BlockChoice::First ? "first" : choice == BlockChoice::Last ? "last" : "none";
}

std::string programText(const ProgramMap& map, std::size_t size) {
    std::string text = std::to_string(size) + " bytes, ";
    if (!map.pe)
        return text +
               (map.damage.empty() ? "not a PE file" : "not a readable PE file: " + map.damage);
    text += map.pe32Plus ? "PE32+ program" : "PE32 program";
    text += ", " + std::to_string(map.sections.size()) + " sections";
    if (!map.damage.empty())
        text += ", resources unreadable (" + map.damage + ")";
    if (map.sectionsEnd < size)
        text += ", " + std::to_string(size - map.sectionsEnd) + " bytes of appended data at " +
                hexText(map.sectionsEnd);
    return text;
}

void printText(const std::string& path, std::size_t size, const ScanReport& report) {
    std::cout << printable(path) << ": " << printable(programText(report.map, size)) << '\n';
    if (report.map.pe)
        std::cout << "Desktop's icon: " << printable(desktopIconText(report.map)) << '\n';
    for (const auto& scan : report.kinds) {
        std::cout << "\n"
                  << scan.kind->name << " 16-colour images (" << scan.kind->length
                  << " bytes): " << scan.hits.size() << " found\n";
        for (const auto& hit : scan.hits) {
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
        line.resize(16, ' ');
        for (std::size_t k = 0; k < report.kinds.size(); ++k) {
            const auto& scan = report.kinds[k];
            line += std::string(scan.kind->name) + " ";
            if (!label.hit[k]) {
                line += "none";
            } else {
                const auto& location = scan.hits[*label.hit[k]].location;
                line += offsetText(location.offset) + " (" + choiceText(label.choice) + ")";
                if (report.map.pe)
                    line += location.desktopIcon() ? " desktop's icon" : " not the desktop's icon";
            }
            if (k == 0)
                line.resize(std::max<std::size_t>(line.size() + 2, 74), ' ');
        }
        std::cout << line << '\n';
    }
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

void jsonEntry(JsonWriter& json, const GroupEntry& entry) {
    json.field("width", entrySide(entry.width))
        .field("height", entrySide(entry.height))
        .field("bitCount", entryDepth(entry));
}

void printJson(const std::string& path, std::size_t size, const ScanReport& report) {
    const auto& map = report.map;
    JsonWriter json(std::cout);
    json.beginObject().field("file", path).field("size", std::uint64_t{size}).field("pe", map.pe);
    if (!map.damage.empty())
        json.field("damage", map.damage);
    if (map.pe) {
        json.field("format", map.pe32Plus ? "PE32+" : "PE32");
        json.key("sections").beginArray();
        for (const auto& section : map.sections) {
            json.beginObject()
                .field("name", section.name)
                .field("offset", std::uint64_t{section.offset})
                .field("size", std::uint64_t{section.size})
                .endObject();
        }
        json.endArray();
        json.key("appendedData");
        if (map.sectionsEnd < size)
            json.beginObject()
                .field("offset", std::uint64_t{map.sectionsEnd})
                .field("size", std::uint64_t{size - map.sectionsEnd})
                .endObject();
        else
            json.null();
        if (map.checksumOffset)
            json.field("checksum", map.checksum);
        json.key("desktopIcon");
        if (map.desktopGroup) {
            const auto& group = map.groups[*map.desktopGroup];
            json.beginObject().field("group", groupLabel(group.key));
            for (const std::uint32_t pixels : {32u, 16u}) {
                json.key(pixels == 32 ? "shownAt32" : "shownAt16");
                const auto shown = shownImage(map, pixels);
                if (!shown) {
                    json.null();
                    continue;
                }
                const auto& image = group.images[*shown];
                json.beginObject().field("image", std::uint64_t{*shown + 1});
                jsonEntry(json, image.entry);
                if (image.resource)
                    json.field("offset", std::uint64_t{map.resources[*image.resource].offset});
                json.endObject();
            }
            json.endObject();
        } else {
            json.null();
        }
    }
    json.key("kinds").beginArray();
    for (const auto& scan : report.kinds) {
        json.beginObject()
            .field("kind", scan.kind->name)
            .field("length", std::uint64_t{scan.kind->length});
        json.key("hits").beginArray();
        for (const auto& hit : scan.hits) {
            const auto& at = hit.location;
            json.beginObject()
                .field("offset", std::uint64_t{at.offset})
                .field("region", regionKey(at.region))
                .field("description", describe(map, at, scan.kind->pixels));
            if (at.region == Region::IconImage && at.group) {
                json.field("group", groupLabel(map.groups[*at.group].key))
                    .field("image", std::uint64_t{at.image + 1});
            }
            if (at.resource) {
                const auto& resource = map.resources[*at.resource];
                json.key("resource")
                    .beginObject()
                    .field("type", resource.type)
                    .field("name", resource.name)
                    .field("language", resource.language)
                    .field("offset", std::uint64_t{resource.offset})
                    .field("size", std::uint64_t{resource.size})
                    .endObject();
            }
            if (at.section)
                json.field("section", map.sections[*at.section].name);
            json.field("desktopIcon", at.desktopIcon())
                .field("shownByDesktop", at.shown)
                .field("runsPastEnd", hit.runsPastEnd)
                .endObject();
        }
        json.endArray().endObject();
    }
    json.endArray();
    json.key("lastOperations").beginArray();
    for (const auto& label : report.labels) {
        json.beginObject().field("label", label.label).field("choice", choiceText(label.choice));
        for (std::size_t k = 0; k < report.kinds.size(); ++k) {
            json.key(report.kinds[k].kind->name);
            if (!label.hit[k]) {
                json.null();
                continue;
            }
            const auto& at = report.kinds[k].hits[*label.hit[k]].location;
            json.beginObject()
                .field("offset", std::uint64_t{at.offset})
                .field("desktopIcon", at.desktopIcon())
                .endObject();
        }
        json.endObject();
    }
    json.endArray();
    json.key("replacingDesktopIcon").beginObject();
    for (std::size_t k = 0; k < report.kinds.size(); ++k) {
        json.key(report.kinds[k].kind->name).beginArray();
        for (const auto label : report.labelsReplacingDesktopIcon(k))
            json.value(label);
        json.endArray();
    }
    json.endObject().endObject();
}

} // namespace

int runScan(Arguments args) {
    const Options options(args, {}, {"--json"});
    if (options.help()) {
        std::cout << scanHelp;
        return exitSuccess;
    }
    options.expectPositionals({"PROGRAM"});
    const std::string& path = options.positionals()[0];
    const auto program = readProgram(path);
    if (!program)
        return exitMessage;
    const auto report = scanProgram(*program);
    if (options.flag("--json"))
        printJson(path, program->size(), report);
    else
        printText(path, program->size(), report);
    return exitSuccess;
}

} // namespace orvistan::cli
