#pragma once

#include "repaint/growrepaint.h"
#include "repaint/repaint.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Every repaint outcome in words, once, for the window and the command line alike.
namespace orvistan::repaint {

// How a front end shows a path and a name read from a file (a terminal escapes what a window
// shows as it is).
struct Shown {
    std::function<std::string(const std::filesystem::path&)> path;
    std::function<std::string(std::string_view)> text;
};

// The one message of a repaint that failed; empty when it wrote, planned or left images out.
[[nodiscard]] std::string failureMessage(const Outcome& outcome, const Shown& shown);

// "3 images": the count and the word that fits it.
[[nodiscard]] std::string plural(std::size_t count, const std::string& one,
                                 const std::string& many);

// "48x48, PNG" or "32x32, 8 bits".
[[nodiscard]] std::string kindText(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                   bool png);

// "image 2 of group "MAINICON" (48x48, PNG)".
[[nodiscard]] std::string imageName(const PlanRow& row, const Shown& shown);

// Why an image did not fit: the bytes it needs and has, or the reason.
[[nodiscard]] std::string unfitLine(const PlanRow& row, const Shown& shown);

// What became of an image that fits: kept as it was, a new size, a PNG, moved in its run.
[[nodiscard]] std::string becameText(const PlanRow& row);

// One thing a user must know of the file beyond its icons. checksumFix: it answers the
// request's fixChecksum, which a front end may name as it names that option.
struct IntegrityNote {
    std::string text;
    bool checksumFix = false;
};

// Its installer check, its signature, its checksum.
[[nodiscard]] std::vector<IntegrityNote>
integrityNotes(const integrity::IntegrityOutcome& integrity, bool dryRun);

// The closing line of a run that left images out, or wrote nothing because of them (Unfitting:
// skipUnfitting was not asked for, which a front end may offer).
[[nodiscard]] std::string unfittingSummary(std::size_t unfitting, Status status);

// Why the resources cannot grow: the program, the refusal and what it found
// (UnknownAppendedData: moveAppendedData was not asked for, which a front end may offer).
[[nodiscard]] std::string growRefusalText(const GrowOutcome& outcome,
                                          const std::filesystem::path& original,
                                          const Shown& shown);

} // namespace orvistan::repaint
