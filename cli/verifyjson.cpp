#include "verifyjson.h"

#include "verifyprint.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace orvistan::cli {
namespace {

const char* checksumName(integrity::ChecksumFacts::State state) {
    using State = integrity::ChecksumFacts::State;
    switch (state) {
    case State::NotPe:
        return "not-pe";
    case State::NotSet:
        return "not-set";
    case State::Valid:
        return "valid";
    case State::Stale:
        return "stale";
    }
    return "";
}

void judge(Verdict& verdict, const std::optional<std::string>& failure) {
    if (!failure)
        return;
    verdict.status = "failed";
    verdict.message = *failure;
}

} // namespace

Verdict verdictOf(const analysis::VerifyReport& report) {
    Verdict verdict;
    verdict.changedBytes = report.changedBytes;
    verdict.ranges = report.runCount;
    verdict.warnings = report.warnings;
    verdict.checksum = checksumName(report.integrity.checksum.state);
    judge(verdict, verifyFailure(report));
    return verdict;
}

Verdict verdictOf(const grow::GrownReport& report) {
    Verdict verdict;
    verdict.grown = true;
    verdict.warnings = report.faults;
    verdict.checksum = checksumName(report.integrity.checksum.state);
    judge(verdict, grownFailure(report));
    return verdict;
}

void printJson(const Verdict& verdict, const std::string& originalPath,
               const std::string& resultPath) {
    using json = nlohmann::ordered_json;
    json out;
    out["original"] = originalPath;
    out["result"] = resultPath;
    out["status"] = verdict.status;
    if (!verdict.message.empty())
        out["message"] = verdict.message;
    out["grown"] = verdict.grown;
    out["changedBytes"] = verdict.changedBytes;
    out["ranges"] = verdict.ranges;
    out["warnings"] = verdict.warnings;
    out["checksum"] = verdict.checksum.empty() ? json(nullptr) : json(verdict.checksum);
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

} // namespace orvistan::cli
