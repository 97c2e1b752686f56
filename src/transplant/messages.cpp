#include "transplant/messages.h"

namespace orvistan::transplant {

std::string_view messageText(TransplantMessage message) {
    switch (message) {
    case TransplantMessage::Slot32:
        return "Invalid icon file. 32x32x16 icons only.";
    case TransplantMessage::Slot16:
        return "Invalid icon file. 16x16x16 icons only.";
    case TransplantMessage::Paths:
        return "Invalid file paths.";
    case TransplantMessage::Program:
        return "Invalid program file.";
    case TransplantMessage::Icon:
        return "Invalid icon file.";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace orvistan::transplant
