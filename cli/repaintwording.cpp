#include "repaintwording.h"

#include "programfile.h"

namespace orvistan::cli {

const repaint::Shown& shownOnTerminal() {
    static const repaint::Shown names{
        [](const std::filesystem::path& path) { return printable(path.string()); },
        [](std::string_view text) { return printable(text); }};
    return names;
}

std::string failureText(const repaint::Outcome& outcome) {
    return repaint::failureMessage(outcome, shownOnTerminal());
}

std::string integrityText(const repaint::IntegrityNote& note) {
    return note.checksumFix ? "--fix-checksum: " + note.text : note.text;
}

std::string unfittingText(std::size_t unfitting, repaint::Status status) {
    const std::string summary = repaint::unfittingSummary(unfitting, status);
    return status == repaint::Status::Unfitting ? summary + " (--skip-unfitting writes the rest)"
                                                : summary;
}

std::string growRefusalText(const repaint::GrowOutcome& outcome,
                            const std::filesystem::path& original) {
    const std::string refusal = repaint::growRefusalText(outcome, original, shownOnTerminal());
    return outcome.plan.refusal == grow::Refusal::UnknownAppendedData
               ? refusal + " (--move-appended-data moves it anyway)"
               : refusal;
}

std::string sidesText(const std::vector<std::uint32_t>& sides) {
    std::string text;
    for (std::size_t i = 0; i < sides.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(sides[i]) + "x" + std::to_string(sides[i]);
    return text;
}

} // namespace orvistan::cli
