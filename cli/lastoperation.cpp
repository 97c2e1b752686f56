#include "lastoperation.h"

#include "transplant/transplant.h"

#include <algorithm>
#include <cctype>

namespace orvistan::cli {

std::optional<std::string_view> canonicalLastOperation(std::string_view text) {
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto label : pe::lastOperationLabels) {
        if (same(label, text))
            return label;
    }
    return std::nullopt;
}

std::string lastOperationList() {
    std::string list;
    for (const auto label : pe::lastOperationLabels)
        list += (list.empty() ? "" : ", ") + std::string(label);
    return list;
}

} // namespace orvistan::cli
