#include "integrity/integrity.h"

#include "pe/bytesource.h"
#include "pe/peheaders.h"

#include <algorithm>

namespace orvistan::analysis {
namespace {

constexpr std::size_t sliceSize = std::size_t{4} << 20;

// The bytes of [offset, offset + length) of the file cut or extended to fileLength and patched.
std::vector<std::uint8_t> patchedSlice(const storage::InputFile& file, std::uint64_t fileLength,
                                       std::span<const storage::Patch> patches,
                                       std::uint64_t offset, std::size_t length) {
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, fileLength - offset));
    auto bytes = file.read(offset, length);
    bytes.resize(length, 0);
    for (const auto& patch : patches) {
        const std::uint64_t from = std::max(offset, patch.offset);
        const std::uint64_t to = std::min(offset + length, patch.offset + patch.bytes.size());
        if (from < to)
            std::copy_n(patch.bytes.begin() + static_cast<std::ptrdiff_t>(from - patch.offset),
                        to - from, bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
    }
    return bytes;
}

std::optional<pe::PeHeaders> headersOf(const storage::InputFile& file) {
    std::error_code ignored;
    const auto source = pe::FileSource::open(file.path(), ignored);
    if (!source)
        return std::nullopt;
    auto headers = pe::readPeHeaders(*source);
    if (!headers)
        return std::nullopt;
    return std::move(headers).value();
}

} // namespace

std::optional<NsisCheck> findNsisCheck(const storage::InputFile&) {
    return std::nullopt;
}

std::uint32_t nsisCrcAfter(const storage::InputFile&, const NsisCheck&,
                           std::span<const storage::Patch>) {
    return 0;
}

std::uint32_t peChecksumAfter(const storage::InputFile& file, std::uint64_t checksumOffset,
                              std::uint64_t length, std::span<const storage::Patch> patches) {
    // Words are summed in slices of even length, so each word's two bytes stay together; the
    // CheckSum field itself counts as zero.
    std::uint64_t total = 0;
    for (std::uint64_t at = 0; at < length; at += sliceSize) {
        auto bytes = patchedSlice(file, length, patches, at, sliceSize);
        for (std::uint64_t i = checksumOffset; i < checksumOffset + 4; ++i)
            if (i >= at && i < at + bytes.size())
                bytes[static_cast<std::size_t>(i - at)] = 0;
        const std::size_t pairs = bytes.size() / 2;
        for (std::size_t i = 0; i < pairs; ++i)
            total += static_cast<std::uint64_t>(bytes[2 * i]) |
                     static_cast<std::uint64_t>(bytes[2 * i + 1]) << 8;
        if (bytes.size() % 2 != 0)
            total += bytes.back();
        while (total > 0xffff'ffff)
            total = (total & 0xffff) + (total >> 16);
    }
    while (total > 0xffff)
        total = (total & 0xffff) + (total >> 16);
    return static_cast<std::uint32_t>(total) + static_cast<std::uint32_t>(length);
}

bool hasAuthenticodeSignature(const storage::InputFile& file) {
    const auto headers = headersOf(file);
    return headers && headers->certificates && headers->certificates->size != 0;
}

IntegrityOutcome completeIntegrity(const storage::InputFile& original, std::uint64_t length,
                                   std::vector<storage::Patch>& patches,
                                   const IntegrityRequest& request) {
    IntegrityOutcome outcome;
    const auto headers = headersOf(original);
    if (!headers)
        return outcome;
    outcome.signed_ = headers->certificates && headers->certificates->size != 0;
    if (request.fixPeChecksum) {
        if (headers->checkSum == 0) {
            outcome.peChecksumZero = true;
        } else {
            const auto value = peChecksumAfter(original, headers->checkSumOffset, length, patches);
            storage::Patch field{headers->checkSumOffset, {}};
            for (int i = 0; i < 4; ++i)
                field.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            patches.push_back(std::move(field));
            outcome.peChecksum = value;
        }
    }
    return outcome;
}

} // namespace orvistan::analysis
