#include "pe/directorywriter.h"

#include "pe/bytewriter.h"

namespace orvistan::pe {
namespace {

void appendHeader(std::vector<std::uint8_t>& out, std::size_t count) {
    append16le(out, 0); // reserved
    append16le(out, 1); // type: icon
    append16le(out, static_cast<std::uint32_t>(count));
}

void appendEntryFields(std::vector<std::uint8_t>& out, const EntryFields& fields) {
    out.push_back(fields.width);
    out.push_back(fields.height);
    out.push_back(fields.colourCount);
    out.push_back(0); // reserved
    append16le(out, fields.planes);
    append16le(out, fields.bitCount);
    append32le(out, fields.bytes);
}

} // namespace

std::uint8_t directorySide(std::uint32_t side) {
    return side >= 256 ? 0 : static_cast<std::uint8_t>(side);
}

std::vector<std::uint8_t> entryFieldBytes(const EntryFields& fields) {
    std::vector<std::uint8_t> out;
    out.reserve(entryFieldsSize);
    appendEntryFields(out, fields);
    return out;
}

std::vector<std::uint8_t> groupDirectory(std::span<const GroupEntry> entries) {
    std::vector<std::uint8_t> out;
    out.reserve(directoryHeaderSize + groupEntrySize * entries.size());
    appendHeader(out, entries.size());
    for (const GroupEntry& entry : entries) {
        appendEntryFields(out, entry.fields);
        append16le(out, entry.imageId);
    }
    return out;
}

std::vector<std::uint8_t> assembleIcoFile(std::size_t count,
                                          const std::function<IcoFileImage(std::size_t)>& image) {
    std::vector<std::uint8_t> out;
    appendHeader(out, count);
    std::uint64_t offset = directoryHeaderSize + icoEntrySize * count;
    for (std::size_t i = 0; i < count; ++i) {
        const IcoFileImage entry = image(i);
        appendEntryFields(out, {entry.width, entry.height, entry.colourCount, entry.planes,
                                entry.bitCount, static_cast<std::uint32_t>(entry.bytes.size())});
        append32le(out, static_cast<std::uint32_t>(offset));
        offset += entry.bytes.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto bytes = image(i).bytes;
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

} // namespace orvistan::pe
