// The window shows repaint's words as they stand, so none may name a command-line option: the
// command line adds its own hints (its tests check those texts).
#include "repaint/wording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvistan::repaint {
namespace {

const Shown& plain() {
    static const Shown shown{[](const std::filesystem::path& path) { return path.string(); },
                             [](std::string_view text) { return std::string(text); }};
    return shown;
}

void expectNoOption(const std::string& text) {
    EXPECT_EQ(text.find("--"), std::string::npos) << text;
}

TEST(RepaintWording, OutcomesNameNoOption) {
    for (int s = 0; s <= static_cast<int>(Status::OutOfMemory); ++s) {
        Outcome outcome;
        outcome.status = static_cast<Status>(s);
        outcome.failurePath = "prog.exe";
        outcome.failureReason = "why";
        expectNoOption(failureMessage(outcome, plain()));
        for (const std::size_t unfitting : {1u, 3u})
            expectNoOption(unfittingSummary(unfitting, outcome.status));
    }
}

TEST(RepaintWording, GrowRefusalsNameNoOption) {
    for (int r = 0; r <= static_cast<int>(grow::Refusal::TooLarge); ++r) {
        GrowOutcome outcome;
        outcome.plan.refusal = static_cast<grow::Refusal>(r);
        outcome.plan.detail = "detail";
        expectNoOption(growRefusalText(outcome, "prog.exe", plain()));
    }
}

// Only the checksum's notes answer the request's checksum fix, so only they are marked for a
// front end to name its option.
TEST(RepaintWording, ChecksumNotesAloneAnswerTheFix) {
    integrity::IntegrityOutcome integrity;
    integrity.nsisCrcRecomputed = true;
    integrity.nsisCheckWasInvalid = true;
    integrity.signed_ = true;
    integrity.peChecksumZero = true;
    integrity.peChecksum = 0x1234;
    for (const bool dryRun : {false, true}) {
        const auto notes = integrityNotes(integrity, dryRun);
        ASSERT_EQ(notes.size(), 5u);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            expectNoOption(notes[i].text);
            EXPECT_EQ(notes[i].checksumFix, i >= 3) << notes[i].text;
        }
        EXPECT_NE(notes.back().text.find("0x00001234"), std::string::npos);
    }
}

} // namespace
} // namespace orvistan::repaint
