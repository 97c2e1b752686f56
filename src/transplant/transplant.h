#pragma once

#include "storage/bytestring.h"
#include "transplant/messages.h"
#include "transplant/windowstate.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvistan {

// The entries of cmbLanguage, in their order: the packer or compiler that produced the program.
inline constexpr std::array<std::string_view, 6> lastOperationLabels = {
    "ASPack", "Assembly", "C++", "Delphi", "NeoLite", "Visual Basic"};

enum class BlockChoice { None, First, Last };

// Which match a label replaces: the tools that append their own copy of the icon data put the
// program's icon last. Compared exactly; any other text chooses none.
[[nodiscard]] BlockChoice choiceFor(std::string_view sLanguage);

// The position (from 1) of the block to replace, or 0.
[[nodiscard]] std::size_t GetOffSet(const ByteString& sData, std::string_view sLanguage,
                                    const ByteString& icoHeader);

enum class TransplantOutcome {
    Written,   // the result file holds the new image
    Refused,   // one of the five input messages was shown
    FileFailed // a file could not be read or written; its message was shown
};

// Moves the first headLen-byte block that starts with icoDataHead in the icon file sFilename over
// the chosen block of the program nFilename, and writes the result to the window's result path.
TransplantOutcome SaveIcon(const WindowState& window, MessageSink& messages,
                           const std::string& sFilename, const std::string& nFilename,
                           const ByteString& icoDataHead, std::int32_t headLen);

} // namespace orvistan
