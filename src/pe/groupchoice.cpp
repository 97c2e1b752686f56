#include "pe/groupchoice.h"

#include <algorithm>
#include <string>

namespace orvistan::pe {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// FindResource upper-cases a name before it looks, and resource compilers store names upper-case;
// only ASCII letters take part, as the loader's table leaves others as they are.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

} // namespace

std::optional<std::vector<std::size_t>> chooseGroups(std::span<const IconGroup> groups,
                                                     std::string_view wanted, GroupAsk ask) {
    std::vector<std::size_t> chosen;
    if (wanted == "all" && ask == GroupAsk::AnyGroups) {
        for (std::size_t i = 0; i < groups.size(); ++i)
            chosen.push_back(i);
        return chosen;
    }
    if (wanted == "desktop") {
        if (const auto index = desktopGroupIndex(groups))
            chosen.push_back(*index);
        return chosen;
    }
    for (const bool exact : {true, false}) {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const ResourceName& name = groups[i].name;
            const std::string text = name.text();
            const bool same = exact ? text == wanted : sameIgnoringCase(text, wanted);
            if (same || (name.isNumber && wanted == std::to_string(name.number)))
                return std::vector<std::size_t>{i};
        }
    }
    return std::nullopt;
}

} // namespace orvistan::pe
