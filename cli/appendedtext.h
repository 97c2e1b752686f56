#pragma once

#include "grow/grow.h"

#include <string>

namespace orvistan::cli {

// What a part of the data after the sections is, in the grow plan and in its check alike.
inline std::string partText(const grow::AppendedPart& part) {
    switch (part.kind) {
    case grow::AppendedPart::Kind::SymbolTable:
        return "the symbol and string tables";
    case grow::AppendedPart::Kind::Certificate:
        return "the certificate table";
    case grow::AppendedPart::Kind::Installer:
        return "the NSIS installer's data";
    case grow::AppendedPart::Kind::Unknown:
        return part.what;
    }
    return {};
}

} // namespace orvistan::cli
