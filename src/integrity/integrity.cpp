#include "integrity/integrity.h"

#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvistan::analysis {
namespace {

// Every pass over a file reads it in slices of this size, so memory stays the same for a file of
// any size. A multiple of 512, so each slot where an installer's first header may start lies
// wholly inside one slice, and even, so the CheckSum's 16-bit words never straddle two.
constexpr std::size_t sliceSize = std::size_t{1} << 20;

// The installer's first header: flags, 0xDEADBEEF, "NullsoftInst", the length of its own header
// block and the length of all data from the first header on (the CRC included).
constexpr std::size_t firstHeaderSize = 28;
constexpr std::uint32_t headerSignature = 0xdeadbeef;
constexpr std::array<std::uint8_t, 12> headerMagic = {'N', 'u', 'l', 'l', 's', 'o',
                                                      'f', 't', 'I', 'n', 's', 't'};
constexpr std::uint32_t knownFlags = 0x0f;   // uninstaller, silent, no CRC, force CRC
constexpr std::uint32_t flagNoCrc = 0x04;    // the check is off...
constexpr std::uint32_t flagForceCrc = 0x08; // ...unless this one forces it back on
constexpr std::uint64_t slotSize = 512;      // the installer looks for its header at this step
constexpr std::uint64_t crcSize = 4;

// CRC-32 with the reflected polynomial 0xEDB88320, the one of zlib's crc32(): start at 0, feed
// the bytes in any number of pieces. Eight bytes a step through eight tables, several times
// faster than a byte at a time, which matters for an installer of some hundred megabytes.
class Crc32 {
public:
    void update(std::span<const std::uint8_t> bytes) {
        const Tables& t = tables();
        std::uint32_t crc = ~m_value;
        const std::uint8_t* p = bytes.data();
        std::size_t left = bytes.size();
        for (; left >= 8; left -= 8, p += 8) {
            const std::uint32_t low = crc ^ le32At(p);
            const std::uint32_t high = le32At(p + 4);
            crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^
                  t[4][low >> 24] ^ t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^
                  t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];
        }
        for (; left > 0; --left, ++p)
            crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
        m_value = ~crc;
    }
    [[nodiscard]] std::uint32_t value() const { return m_value; }

private:
    using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

    static std::uint32_t le32At(const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }

    // Table k holds the CRC of a byte followed by k zero bytes.
    static const Tables& tables() {
        static const Tables entries = [] {
            Tables out{};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int bit = 0; bit < 8; ++bit)
                    c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
                out[0][i] = c;
            }
            for (std::size_t k = 1; k < out.size(); ++k)
                for (std::size_t i = 0; i < 256; ++i)
                    out[k][i] = (out[k - 1][i] >> 8) ^ out[0][out[k - 1][i] & 0xff];
            return out;
        }();
        return entries;
    }

    std::uint32_t m_value = 0;
};

// The bytes of [offset, offset + length) of the file as it will be: the original's bytes (zeros
// past its end), then each patch laid over them in order.
std::vector<std::uint8_t> patchedSlice(const storage::InputFile& file, std::uint64_t offset,
                                       std::size_t length,
                                       std::span<const storage::Patch> patches) {
    std::vector<std::uint8_t> out =
        offset < file.size() ? file.read(offset, length) : std::vector<std::uint8_t>{};
    out.resize(length, 0);
    const std::uint64_t end = offset + length;
    for (const storage::Patch& patch : patches) {
        const std::uint64_t patchEnd = patch.offset + patch.bytes.size();
        if (patch.bytes.empty() || patchEnd <= offset || patch.offset >= end)
            continue;
        const std::uint64_t from = std::max(patch.offset, offset);
        const std::uint64_t to = std::min(patchEnd, end);
        std::memcpy(out.data() + (from - offset), patch.bytes.data() + (from - patch.offset),
                    static_cast<std::size_t>(to - from));
    }
    return out;
}

bool touches(std::span<const storage::Patch> patches, std::uint64_t from, std::uint64_t to) {
    return std::any_of(patches.begin(), patches.end(), [from, to](const storage::Patch& patch) {
        return !patch.bytes.empty() && patch.offset < to &&
               from < patch.offset + patch.bytes.size();
    });
}

std::vector<std::uint8_t> le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

using pe::InputFileSource;

std::optional<pe::PeHeaders> headersOf(const storage::InputFile& file) {
    InputFileSource source(file);
    auto headers = pe::readPeHeaders(source);
    if (!headers)
        return std::nullopt;
    return *std::move(headers);
}

// The check described by the first header at `at` (whose 28 bytes are in `header`).
NsisCheck describe(const storage::InputFile& file, std::uint64_t at, const pe::ByteReader& header) {
    NsisCheck check;
    check.headerOffset = at;
    check.flags = *header.u32le(0);
    const std::uint32_t following = *header.u32le(24);
    check.dataEnd = at + following;
    // The installer leaves the first slot (the DOS and PE headers) out of its sum, unless its
    // first header is that slot.
    check.coveredFrom = at == 0 ? 0 : slotSize;
    check.enabled = (check.flags & flagForceCrc) != 0 || (check.flags & flagNoCrc) == 0;
    // The installer reads the length as a signed 32-bit number and refuses data that runs past
    // the file; data too short to hold its own header and CRC cannot be checked either.
    const bool fits = following <= 0x7fffffffu && following <= file.size() - at &&
                      following >= firstHeaderSize + crcSize;
    if (!fits) {
        check.crcOffset = check.dataEnd >= crcSize ? check.dataEnd - crcSize : 0;
        return check;
    }
    if (!check.enabled)
        return check;
    check.crcOffset = check.dataEnd - crcSize;
    const std::vector<std::uint8_t> stored = file.read(check.crcOffset, crcSize);
    check.storedCrc = *pe::ByteReader(stored).u32le(0);
    check.valid = nsisCrcAfter(file, check, {}) == check.storedCrc;
    return check;
}

// An installer is a program (its stub) with its header and data after the stub's own image: a
// file that is no program, or one with nothing appended, is none, and need not be read to its end
// (which on a large one costs more than the whole write).
std::optional<NsisCheck> findNsisCheck(const storage::InputFile& file,
                                       const std::optional<pe::PeHeaders>& headers) {
    if (!headers || headers->endOfSections >= file.size())
        return std::nullopt;
    for (std::uint64_t offset = 0; offset < file.size(); offset += sliceSize) {
        const std::vector<std::uint8_t> slice = file.read(offset, sliceSize);
        const pe::ByteReader reader(slice);
        for (std::size_t slot = 0; reader.has(slot, firstHeaderSize); slot += slotSize) {
            const auto flags = reader.u32le(slot);
            const auto signature = reader.u32le(slot + 4);
            const auto magic = reader.bytes(slot + 8, headerMagic.size());
            if ((*flags & ~knownFlags) != 0 || *signature != headerSignature ||
                !std::equal(magic->begin(), magic->end(), headerMagic.begin()))
                continue;
            const auto header = reader.bytes(slot, firstHeaderSize);
            return describe(file, offset + slot, pe::ByteReader(*header));
        }
        if (slice.size() < sliceSize) // the end, or the file was cut short since it was opened
            break;
    }
    return std::nullopt;
}

} // namespace

std::optional<NsisCheck> findNsisCheck(const storage::InputFile& file) {
    return findNsisCheck(file, headersOf(file));
}

std::uint32_t nsisCrcAfter(const storage::InputFile& file, const NsisCheck& check,
                           std::span<const storage::Patch> patches) {
    Crc32 crc;
    for (std::uint64_t offset = check.coveredFrom; offset < check.crcOffset;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, check.crcOffset - offset));
        crc.update(patchedSlice(file, offset, length, patches));
        offset += length;
    }
    return crc.value();
}

std::uint32_t peChecksumAfter(const storage::InputFile& file, std::uint64_t checksumOffset,
                              std::uint64_t length, std::span<const storage::Patch> patches) {
    // As the in-memory CheckSum does: an even field inside the file is left out (a zero word adds
    // nothing), any other is summed as data.
    const bool skipField =
        checksumOffset % 2 == 0 && checksumOffset <= length && 4 <= length - checksumOffset;
    std::uint64_t total = 0;
    for (std::uint64_t offset = 0; offset < length;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, length - offset));
        std::vector<std::uint8_t> slice = patchedSlice(file, offset, size, patches);
        if (skipField && checksumOffset < offset + size && offset < checksumOffset + 4) {
            const std::uint64_t from = std::max(checksumOffset, offset);
            const std::uint64_t to = std::min(checksumOffset + 4, offset + size);
            std::fill(slice.begin() + static_cast<std::ptrdiff_t>(from - offset),
                      slice.begin() + static_cast<std::ptrdiff_t>(to - offset), 0);
        }
        const std::size_t pairs = slice.size() / 2;
        for (std::size_t i = 0; i < pairs; ++i)
            total += static_cast<std::uint64_t>(slice[2 * i]) |
                     static_cast<std::uint64_t>(slice[2 * i + 1]) << 8;
        if (slice.size() % 2 != 0) // only the last slice can be odd
            total += slice.back();
        offset += size;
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
    outcome.notPe = !headers;
    outcome.signed_ = headers && headers->certificates && headers->certificates->size != 0;

    // Whether the installer's CRC holds in the result and must go on holding.
    bool guarded = false;
    const auto nsis = findNsisCheck(original, headers);
    if (nsis) {
        outcome.nsisInstaller = true;
        const bool dataPastEnd = nsis->dataEnd > original.size();
        if (!nsis->valid && (nsis->enabled || dataPastEnd)) {
            outcome.nsisCheckWasInvalid = true;
        } else if (length < nsis->dataEnd) {
            outcome.nsisDataCut = true;
        } else if (nsis->enabled) {
            guarded = true;
            if (touches(patches, nsis->coveredFrom, nsis->dataEnd)) {
                const std::uint32_t crc = nsisCrcAfter(original, *nsis, patches);
                patches.push_back({nsis->crcOffset, le32(crc)});
                outcome.nsisCrcRecomputed = true;
            }
        }
    }

    if (request.fixPeChecksum && headers) {
        const std::uint64_t field = headers->checkSumOffset;
        if (headers->checkSum == 0) {
            outcome.peChecksumZero = true;
        } else if (guarded && field < nsis->dataEnd && nsis->coveredFrom < field + 4) {
            outcome.peChecksumInsideNsisData = true;
        } else {
            const std::uint32_t sum = peChecksumAfter(original, field, length, patches);
            patches.push_back({field, le32(sum)});
            outcome.peChecksum = sum;
        }
    }
    return outcome;
}

} // namespace orvistan::analysis
