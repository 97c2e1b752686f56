#pragma once

#include "repaint/growrepaint.h"
#include "repaint/repaint.h"
#include "repaint/wording.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// repaint's wording as the command line shows it: paths and names read from files made
// printable, and a message that one of the command's options answers naming that option.
namespace orvistan::cli {

[[nodiscard]] const repaint::Shown& shownOnTerminal();

// The one message of a repaint that failed; empty when it wrote, planned or left images out.
[[nodiscard]] std::string failureText(const repaint::Outcome& outcome);

// A note on the file beyond its icons; one on the checksum says it answers --fix-checksum.
[[nodiscard]] std::string integrityText(const repaint::IntegrityNote& note);

// The closing line of a repaint that left images out; one that wrote nothing because of them
// points to --skip-unfitting.
[[nodiscard]] std::string unfittingText(std::size_t unfitting, repaint::Status status);

// Why the resources cannot grow; appended data of an unknown kind points to
// --move-appended-data.
[[nodiscard]] std::string growRefusalText(const repaint::GrowOutcome& outcome,
                                          const std::filesystem::path& original);

// "16x16, 24x24"
[[nodiscard]] std::string sidesText(const std::vector<std::uint32_t>& sides);

} // namespace orvistan::cli
