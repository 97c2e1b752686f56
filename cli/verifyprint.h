#pragma once

#include "analysis/verifyreport.h"
#include "grow/grownreport.h"
#include "integrity/facts.h"

#include <optional>
#include <ostream>
#include <string>

// The text verify prints, for a result compared byte for byte and for one whose resources grew:
// the same lines for what both find (the files, the CheckSum, an installer, a signature, the
// verdict), each worded here once.
namespace orvistan::cli {

// Why the result fails its check, as the verdict line and the JSON "message" say it; nullopt
// when it passes.
[[nodiscard]] std::optional<std::string> verifyFailure(const analysis::VerifyReport& report);
[[nodiscard]] std::optional<std::string> grownFailure(const grow::GrownReport& report);

void printVerify(std::ostream& out, const analysis::VerifyReport& report,
                 const std::string& originalPath, const std::string& resultPath);
void printGrown(std::ostream& out, const grow::GrownReport& report, const std::string& originalPath,
                const std::string& resultPath);

} // namespace orvistan::cli
