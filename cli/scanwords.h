#pragma once

#include "pe/producers.h"

#include <string>

namespace orvistan::cli {

// Which match a last operation replaces, as scan's text and its JSON both name it.
inline std::string choiceText(pe::BlockChoice choice) {
    return choice == pe::BlockChoice::First  ? "first"
           : choice == pe::BlockChoice::Last ? "last"
                                             : "none";
}

} // namespace orvistan::cli
