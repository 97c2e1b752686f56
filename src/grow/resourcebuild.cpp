#include "grow/resourcebuild.h"

#include "pe/bytewriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

namespace orvistan::grow {
namespace {

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, then 8-byte entries; IMAGE_RESOURCE_DATA_ENTRY: 16 bytes.
// A set high bit marks a name (in the key) or a subdirectory (in the offset); every offset
// counts from the root, while a data entry holds the data's RVA.
constexpr std::uint32_t directoryHeaderSize = 16;
constexpr std::uint32_t directoryEntrySize = 8;
constexpr std::uint32_t dataEntrySize = 16;
constexpr std::uint32_t highBit = 0x80000000u;
// Linkers start each resource's data on an 8-byte boundary.
constexpr std::uint32_t dataAlignment = 8;

std::uint32_t alignUp(std::uint32_t value, std::uint32_t to) {
    return (value + to - 1) / to * to;
}

// The name's UTF-16 code units, as the tree stores them.
std::vector<std::uint16_t> utf16Of(const std::string& text) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = byte;
        std::size_t length = 1;
        if (byte >= 0xf0)
            c = byte & 0x07u, length = 4;
        else if (byte >= 0xe0)
            c = byte & 0x0fu, length = 3;
        else if (byte >= 0xc0)
            c = byte & 0x1fu, length = 2;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
        i += length;
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xd800 + (c >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xdc00 + (c & 0x3ff)));
        } else {
            units.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return units;
}

// A name as the loader's binary search compares it: its UTF-16 code units, letters upper-cased
// (resource compilers store names upper-cased, and the loader upper-cases the name it looks for).
// Letters beyond ASCII keep their code units: compilers store those upper-cased already.
std::vector<std::uint16_t> searchUnits(const std::string& text) {
    auto units = utf16Of(text);
    for (auto& unit : units)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<std::uint16_t>(unit - (u'a' - u'A'));
    return units;
}

// Named keys first, by their search units ascending (a name that is the start of another sorts
// first), then numbers ascending.
int compareKey(const pe::ResourceName& a, const pe::ResourceName& b) {
    if (a.isNumber != b.isNumber)
        return a.isNumber ? 1 : -1;
    if (a.isNumber)
        return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    const auto x = searchUnits(a.name), y = searchUnits(b.name);
    return x < y ? -1 : (y < x ? 1 : 0);
}

struct LanguageNode {
    std::uint32_t language = 0;
    std::size_t leaf = 0;
};
struct NameNode {
    pe::ResourceName key;
    std::vector<LanguageNode> languages;
};
struct TypeNode {
    pe::ResourceName key;
    std::vector<NameNode> names;
};

template <class Node> Node& nodeFor(std::vector<Node>& nodes, const pe::ResourceName& key) {
    for (auto& node : nodes)
        if (node.key == key)
            return node;
    nodes.push_back(Node{key, {}});
    return nodes.back();
}

// A directory's entries go named first, then the numbered ones ascending, as the loader's binary
// search expects, whatever order they came in. Names keep the order the leaves give them: the
// original's own, with a new name put in its sorted place by insertionPoint; sorting them here
// would reorder an original that sorts its names some other way.
template <class Node> std::vector<const Node*> directoryOrder(const std::vector<Node>& nodes) {
    std::vector<const Node*> order;
    for (const auto& node : nodes)
        if (!node.key.isNumber)
            order.push_back(&node);
    const auto named = static_cast<std::ptrdiff_t>(order.size());
    for (const auto& node : nodes)
        if (node.key.isNumber)
            order.push_back(&node);
    std::stable_sort(order.begin() + named, order.end(),
                     [](const Node* a, const Node* b) { return a->key.number < b->key.number; });
    return order;
}

} // namespace

std::size_t insertionPoint(const std::vector<BuildLeaf>& leaves, const BuildLeaf& leaf) {
    const auto before = [&](const BuildLeaf& other) {
        if (const int c = compareKey(other.type, leaf.type); c != 0)
            return c < 0;
        if (!(other.type == leaf.type))
            return true;
        if (const int c = compareKey(other.name, leaf.name); c != 0)
            return c < 0;
        if (!(other.name == leaf.name))
            return true;
        return other.language <= leaf.language;
    };
    std::size_t at = leaves.size();
    while (at > 0 && !before(leaves[at - 1]))
        --at;
    return at;
}

BuiltTree buildTree(const std::vector<BuildLeaf>& leaves, std::uint32_t baseRva,
                    const ByteString& rootHeader) {
    std::vector<TypeNode> types;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        auto& type = nodeFor(types, leaves[i].type);
        auto& name = nodeFor(type.names, leaves[i].name);
        name.languages.push_back({leaves[i].language, i});
    }

    // Directories level by level, then data entries, then name strings, then data: the layout
    // resource compilers use, so every table is found where tools expect it.
    const auto tableSize = [](std::size_t entries) {
        return directoryHeaderSize + directoryEntrySize * static_cast<std::uint32_t>(entries);
    };
    std::uint32_t at = tableSize(types.size());
    std::vector<std::uint32_t> typeTable(types.size());
    std::vector<std::vector<std::uint32_t>> nameTable(types.size());
    for (std::size_t t = 0; t < types.size(); ++t) {
        typeTable[t] = at;
        at += tableSize(types[t].names.size());
    }
    for (std::size_t t = 0; t < types.size(); ++t)
        for (const auto& name : types[t].names) {
            nameTable[t].push_back(at);
            at += tableSize(name.languages.size());
        }
    std::vector<std::uint32_t> entryAt(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        entryAt[i] = at;
        at += dataEntrySize;
    }
    std::vector<std::pair<std::string, std::uint32_t>> strings;
    const auto stringAt = [&](const std::string& text) {
        for (const auto& [known, offset] : strings)
            if (known == text)
                return offset;
        const std::uint32_t offset = at;
        at += alignUp(2 + 2 * static_cast<std::uint32_t>(utf16Of(text).size()), 2);
        strings.emplace_back(text, offset);
        return offset;
    };
    for (const auto& type : types) {
        if (!type.key.isNumber)
            stringAt(type.key.name);
        for (const auto& name : type.names)
            if (!name.key.isNumber)
                stringAt(name.key.name);
    }
    const std::uint32_t treeSize = alignUp(at, dataAlignment);
    std::vector<std::uint32_t> dataAt(leaves.size(), 0);
    std::uint32_t end = treeSize;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (leaves[i].keptRva)
            continue;
        if (leaves[i].bytes.size() > 0x7fffffffu - end)
            throw std::length_error("resources too large");
        dataAt[i] = end;
        end = alignUp(end + static_cast<std::uint32_t>(leaves[i].bytes.size()), dataAlignment);
    }

    BuiltTree built;
    built.treeSize = treeSize;
    built.bytes.assign(end, 0);
    ByteString& out = built.bytes;
    const auto key = [&](const pe::ResourceName& name) {
        return name.isNumber ? name.number & ~highBit : highBit | stringAt(name.name);
    };
    const auto header = [&](std::uint32_t offset, std::size_t named, std::size_t numbered) {
        pe::put16le(out, offset + 12, static_cast<std::uint32_t>(named));
        pe::put16le(out, offset + 14, static_cast<std::uint32_t>(numbered));
    };
    const auto countNamed = [](const auto& order) {
        return static_cast<std::size_t>(std::count_if(
            order.begin(), order.end(), [](const auto* node) { return !node->key.isNumber; }));
    };

    std::copy_n(rootHeader.begin(), std::min<std::size_t>(rootHeader.size(), 12), out.begin());
    const auto typeOrder = directoryOrder(types);
    header(0, countNamed(typeOrder), typeOrder.size() - countNamed(typeOrder));
    for (std::size_t e = 0; e < typeOrder.size(); ++e) {
        const auto t = static_cast<std::size_t>(typeOrder[e] - types.data());
        pe::put32le(out, directoryHeaderSize + e * directoryEntrySize, key(types[t].key));
        pe::put32le(out, directoryHeaderSize + e * directoryEntrySize + 4, highBit | typeTable[t]);

        const auto nameOrder = directoryOrder(types[t].names);
        header(typeTable[t], countNamed(nameOrder), nameOrder.size() - countNamed(nameOrder));
        for (std::size_t f = 0; f < nameOrder.size(); ++f) {
            const auto n = static_cast<std::size_t>(nameOrder[f] - types[t].names.data());
            const std::uint32_t row = typeTable[t] + directoryHeaderSize +
                                      static_cast<std::uint32_t>(f) * directoryEntrySize;
            pe::put32le(out, row, key(types[t].names[n].key));
            pe::put32le(out, row + 4, highBit | nameTable[t][n]);

            auto languages = types[t].names[n].languages;
            std::stable_sort(languages.begin(), languages.end(),
                             [](const LanguageNode& a, const LanguageNode& b) {
                                 return a.language < b.language;
                             });
            header(nameTable[t][n], 0, languages.size());
            for (std::size_t g = 0; g < languages.size(); ++g) {
                const std::uint32_t langRow = nameTable[t][n] + directoryHeaderSize +
                                              static_cast<std::uint32_t>(g) * directoryEntrySize;
                const std::size_t i = languages[g].leaf;
                pe::put32le(out, langRow, languages[g].language & ~highBit);
                pe::put32le(out, langRow + 4, entryAt[i]);
                const BuildLeaf& leaf = leaves[i];
                const bool kept = leaf.keptRva.has_value();
                pe::put32le(out, entryAt[i], kept ? *leaf.keptRva : baseRva + dataAt[i]);
                pe::put32le(out, entryAt[i] + 4,
                            kept ? leaf.keptSize : static_cast<std::uint32_t>(leaf.bytes.size()));
                pe::put32le(out, entryAt[i] + 8, leaf.codePage);
                if (!kept)
                    std::copy(leaf.bytes.begin(), leaf.bytes.end(), out.begin() + dataAt[i]);
            }
        }
    }
    for (const auto& [text, offset] : strings) {
        const auto units = utf16Of(text);
        pe::put16le(out, offset, static_cast<std::uint32_t>(units.size()));
        for (std::size_t u = 0; u < units.size(); ++u)
            pe::put16le(out, offset + 2 + 2 * u, units[u]);
    }
    return built;
}

} // namespace orvistan::grow
