#pragma once

#include "storage/fileerror.h"
#include "storage/inputfile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvistan::cli {

// True when path names something that can be opened for reading as a file; otherwise tells
// standard error why not ("cannot read PATH: REASON", with the system's own reason).
[[nodiscard]] bool readable(const std::string& path);
// The same test, giving that line instead of telling it; nullopt when path is readable.
[[nodiscard]] std::optional<std::string> unreadableText(const std::string& path);

// The file at path opened for reading in slices, or nullopt after telling standard error why it
// cannot be (a missing file is an error here: looking into nothing helps nobody).
[[nodiscard]] std::optional<storage::InputFile> openProgram(const std::string& path);

// "cannot read PATH: REASON" (or "cannot write"), the one wording of a file failure in the
// commands that report on files, the path made printable.
[[nodiscard]] std::string fileFailureText(const FileError& error);

// True when both paths name one existing file, by any of its names or links.
[[nodiscard]] bool sameFile(const std::string& one, const std::string& other);

// Refuses, as a usage error, a result that names one of the command's other inputs or holds a
// picture: a result forgotten on the line takes the place of the first picture, which the program
// would then replace.
void refuseResultOverInput(const std::string& result, const std::vector<std::string>& inputs);

// "the result RESULT could not be written: REASON", which a dry run says when it would fail.
[[nodiscard]] std::string unwritableResultText(const std::string& result,
                                               const std::string& reason);

// Text from a file (resource and section names) made safe for a terminal: control characters,
// bidirectional overrides and bytes that are not UTF-8 are written as escapes (\n, \t, \x1b,
// \u{202e}), and a backslash as two, so no name can end a line, move the cursor or pose as
// a line of the report.
[[nodiscard]] std::string printable(std::string_view text);

// "0x00001234 (4660)"
[[nodiscard]] std::string offsetText(std::size_t offset);

} // namespace orvistan::cli
