#include "pe/producers.h"

namespace orvistan::pe {

BlockChoice choiceFor(std::string_view label) {
    if (label == "ASPack" || label == "Assembly" || label == "C++" || label == "NeoLite")
        return BlockChoice::First;
    if (label == "Delphi" || label == "Visual Basic")
        return BlockChoice::Last;
    return BlockChoice::None;
}

} // namespace orvistan::pe
