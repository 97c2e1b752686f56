#include "integrity/integrity.h"

#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "storage/programview.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvistan::integrity {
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

storage::ProgramView patched(const storage::InputFile& file, std::uint64_t length,
                             std::span<const storage::Patch> patches) {
    storage::ProgramView view(file, length);
    for (const storage::Patch& patch : patches)
        view.apply(patch);
    return view;
}

std::optional<pe::PeHeaders> headersOf(const storage::InputFile& file) {
    InputFileSource source(file);
    auto headers = pe::readPeHeaders(source);
    if (!headers)
        return std::nullopt;
    return *std::move(headers);
}

} // namespace

bool mayHoldInstaller(const pe::PeHeaders& headers, std::uint64_t fileSize) {
    return headers.endOfSections < fileSize;
}

std::optional<std::uint64_t> nsisHeaderIn(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    const pe::ByteReader reader(bytes);
    for (std::size_t slot = 0; reader.has(slot, firstHeaderSize); slot += slotSize) {
        const auto flags = reader.u32le(slot);
        const auto signature = reader.u32le(slot + 4);
        const auto magic = reader.bytes(slot + 8, headerMagic.size());
        if ((*flags & ~knownFlags) == 0 && *signature == headerSignature &&
            std::equal(magic->begin(), magic->end(), headerMagic.begin()))
            return at + slot;
    }
    return std::nullopt;
}

NsisCheck nsisCheckAt(const storage::InputFile& file, std::uint64_t at) {
    const std::vector<std::uint8_t> bytes = file.read(at, firstHeaderSize);
    const pe::ByteReader header(bytes);
    if (!header.has(0, firstHeaderSize))
        throw FileError(FileError::Operation::Read, file.path(), FileError::cutShort());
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

namespace {

// An installer is a program (its stub) with its header and data after the stub's own image: a
// file that is no program, or one with nothing appended, is none, and need not be read to its end
// (which on a large one costs more than the whole write).
std::optional<NsisCheck> findNsisCheck(const storage::InputFile& file,
                                       const std::optional<pe::PeHeaders>& headers) {
    if (!headers || !mayHoldInstaller(*headers, file.size()))
        return std::nullopt;
    for (std::uint64_t offset = 0; offset < file.size(); offset += sliceSize) {
        const std::vector<std::uint8_t> slice = file.read(offset, sliceSize);
        if (const auto at = nsisHeaderIn(slice, offset))
            return nsisCheckAt(file, *at);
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
    const storage::ProgramView view = patched(file, file.size(), patches);
    Crc32 crc;
    for (std::uint64_t offset = check.coveredFrom; offset < check.crcOffset;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, check.crcOffset - offset));
        crc.update(view.read(offset, length));
        offset += length;
    }
    return crc.value();
}

std::uint32_t peChecksumAfter(const storage::InputFile& file, std::uint64_t checksumOffset,
                              std::uint64_t length, std::span<const storage::Patch> patches) {
    const storage::ProgramView view = patched(file, length, patches);
    PeChecksum sum(checksumOffset, length);
    for (std::uint64_t offset = 0; offset < length;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, length - offset));
        sum.add(sum.words(offset, view.read(offset, size)));
        offset += size;
    }
    return sum.value();
}

PeChecksum::PeChecksum(std::uint64_t checksumOffset, std::uint64_t length)
    : m_field(checksumOffset), m_length(length),
      // An even field inside the file is left out (a zero word adds nothing); any other, which
      // no real program has, is summed as data.
      m_skip(checksumOffset % 2 == 0 && checksumOffset <= length && 4 <= length - checksumOffset) {}

std::uint64_t PeChecksum::words(std::uint64_t at, std::span<const std::uint8_t> bytes) const {
    std::uint64_t total = 0;
    const std::size_t pairs = bytes.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i)
        total += static_cast<std::uint64_t>(bytes[2 * i]) |
                 static_cast<std::uint64_t>(bytes[2 * i + 1]) << 8;
    if (bytes.size() % 2 != 0) // only the file's last byte can be alone
        total += bytes.back();
    if (m_skip) {
        // The field's bytes in this slice were added above; take them back out. `at` is even, so
        // a byte's place in its word is its offset's parity.
        const std::uint64_t from = std::max(m_field, at);
        const std::uint64_t to = std::min(m_field + 4, at + bytes.size());
        for (std::uint64_t p = from; p < to; ++p)
            total -= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(p - at)])
                     << (p % 2 == 0 ? 0 : 8);
    }
    return total;
}

std::uint32_t PeChecksum::value() const {
    // Adding words into a 64-bit total and folding once at the end gives what folding after
    // every word gives: both keep the sum modulo 0xffff and stay non-zero once a word was.
    std::uint64_t total = m_total;
    while (total > 0xffff)
        total = (total & 0xffff) + (total >> 16);
    // In this ones' complement sum 0xffff is another zero. The loader's check sums the words with
    // the stored CheckSum in place and takes its halves back out, which ends at 0, never 0xffff:
    // a file whose other words sum to a multiple of 0xffff is checked as 0 plus its length.
    if (total == 0xffff)
        total = 0;
    return static_cast<std::uint32_t>(total) + static_cast<std::uint32_t>(m_length);
}

bool isSigned(const std::optional<pe::PeHeaders>& headers) {
    return headers && isSigned(*headers);
}

bool isSigned(const pe::PeHeaders& headers) {
    return headers.certificates && headers.certificates->size != 0;
}

IntegrityOutcome completeIntegrity(const storage::InputFile& original, std::uint64_t length,
                                   std::vector<storage::Patch>& patches,
                                   const IntegrityRequest& request) {
    IntegrityOutcome outcome;
    const auto headers = headersOf(original);
    outcome.notPe = !headers;
    outcome.signed_ = isSigned(headers);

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

} // namespace orvistan::integrity
