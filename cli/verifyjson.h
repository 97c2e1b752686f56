#pragma once

#include "analysis/verifyreport.h"
#include "grow/grownreport.h"

#include <cstdint>
#include <string>
#include <vector>

// What verify --json prints: the verdict a script needs, from either kind of check.
namespace orvistan::cli {

struct Verdict {
    std::string status = "ok"; // ok, failed, file-failure
    std::string message;
    bool grown = false;
    std::uint64_t changedBytes = 0;
    std::uint64_t ranges = 0;
    std::vector<std::string> warnings;
    std::string checksum; // empty: null
};

[[nodiscard]] Verdict verdictOf(const analysis::VerifyReport& report);
[[nodiscard]] Verdict verdictOf(const grow::GrownReport& report);

void printJson(const Verdict& verdict, const std::string& originalPath,
               const std::string& resultPath);

} // namespace orvistan::cli
