/*
 * Answers the integrity functions with fixed results: no NSIS check, 0 for both checksums, no
 * signature and a default outcome. The files and patches passed in are neither read nor changed.
 */
#include "analysis/integrity.h"

namespace orvistan::analysis {

std::optional<NsisCheck> findNsisCheck(const storage::InputFile&) {
    return std::nullopt;
}

std::uint32_t nsisCrcAfter(const storage::InputFile&, const NsisCheck&,
                           std::span<const storage::Patch>) {
    return 0;
}

std::uint32_t peChecksumAfter(const storage::InputFile&, std::uint64_t, std::uint64_t,
                              std::span<const storage::Patch>) {
    return 0;
}

bool hasAuthenticodeSignature(const storage::InputFile&) {
    return false;
}

IntegrityOutcome completeIntegrity(const storage::InputFile&, std::uint64_t,
                                   std::vector<storage::Patch>&, const IntegrityRequest&) {
    return {};
}

} // namespace orvistan::analysis
