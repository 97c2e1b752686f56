#include "integrity/facts.h"

namespace orvistan::integrity {

ChecksumFacts judgeChecksum(bool set, std::uint32_t stored, std::uint32_t computed) {
    ChecksumFacts facts{ChecksumFacts::State::NotSet, stored, computed};
    if (set)
        facts.state =
            stored == computed ? ChecksumFacts::State::Valid : ChecksumFacts::State::Stale;
    return facts;
}

InstallerFacts judgeInstaller(const NsisCheck& original, const std::optional<NsisCheck>& result) {
    return {original.crcOffset, original.enabled, original.valid, result && result->valid};
}

SignatureFacts judgeSignature(const pe::PeHeaders* original, bool changed) {
    const bool present = original != nullptr && isSigned(*original);
    return {present, present && changed};
}

} // namespace orvistan::integrity
