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

// Where each piece of the tree starts, counted from the root: directories level by level, then
// the data entries, then the name strings, then the data, the layout resource compilers use, so
// every table is found where tools expect it.
struct TreeOffsets {
    std::vector<std::uint32_t> typeTable;                       // each type's name directory
    std::vector<std::vector<std::uint32_t>> nameTable;          // each name's language directory
    std::vector<std::uint32_t> entryAt;                         // each leaf's data entry
    std::vector<std::pair<std::string, std::uint32_t>> strings; // each name string, once
    std::uint32_t treeSize = 0;        // the directories, entries and strings, 8-byte aligned
    std::vector<std::uint32_t> dataAt; // each written leaf's data (0 for data kept in place)
    std::uint32_t end = 0;             // where the last written data ends

    [[nodiscard]] std::uint32_t stringAt(const std::string& text) const {
        for (const auto& [known, offset] : strings)
            if (known == text)
                return offset;
        return 0;
    }
};

// The leaves grouped under their type, then their name, each level in the order it first
// appears.
std::vector<TypeNode> gatherTree(const std::vector<BuildLeaf>& leaves) {
    std::vector<TypeNode> types;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        auto& type = nodeFor(types, leaves[i].type);
        auto& name = nodeFor(type.names, leaves[i].name);
        name.languages.push_back({leaves[i].language, i});
    }
    return types;
}

std::uint32_t tableSize(std::size_t entries) {
    return directoryHeaderSize + directoryEntrySize * static_cast<std::uint32_t>(entries);
}

// The directories, data entries and name strings: everything but the data.
TreeOffsets sizeDirectories(const std::vector<TypeNode>& types, std::size_t leafCount) {
    TreeOffsets offsets;
    std::uint32_t at = tableSize(types.size());
    for (const auto& type : types) {
        offsets.typeTable.push_back(at);
        at += tableSize(type.names.size());
    }
    offsets.nameTable.resize(types.size());
    for (std::size_t t = 0; t < types.size(); ++t)
        for (const auto& name : types[t].names) {
            offsets.nameTable[t].push_back(at);
            at += tableSize(name.languages.size());
        }
    for (std::size_t i = 0; i < leafCount; ++i) {
        offsets.entryAt.push_back(at);
        at += dataEntrySize;
    }
    // A length, then the UTF-16 code units, each string on a 2-byte boundary.
    const auto addString = [&](const std::string& text) {
        for (const auto& known : offsets.strings)
            if (known.first == text)
                return;
        offsets.strings.emplace_back(text, at);
        at += pe::alignUp(2 + 2 * static_cast<std::uint32_t>(utf16Of(text).size()), 2);
    };
    for (const auto& type : types) {
        if (!type.key.isNumber)
            addString(type.key.name);
        for (const auto& name : type.names)
            if (!name.key.isNumber)
                addString(name.key.name);
    }
    offsets.treeSize = pe::alignUp(at, dataAlignment);
    return offsets;
}

// The data written with the tree, after it, each piece on its own boundary; data kept in place
// takes no room. Throws length_error past what a 32-bit RVA reaches.
void placeData(const std::vector<BuildLeaf>& leaves, TreeOffsets& offsets) {
    offsets.dataAt.assign(leaves.size(), 0);
    std::uint32_t end = offsets.treeSize;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (leaves[i].keptRva)
            continue;
        if (leaves[i].bytes.size() > 0x7fffffffu - end)
            throw std::length_error("resources too large");
        offsets.dataAt[i] = end;
        end = pe::alignUp(end + static_cast<std::uint32_t>(leaves[i].bytes.size()), dataAlignment);
    }
    offsets.end = end;
}

// One directory at `at`: its counts, then each entry's key and the offset it leads to.
void writeDirectory(ByteString& out, std::uint32_t at,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                    std::size_t named) {
    pe::put16le(out, at + 12, static_cast<std::uint32_t>(named));
    pe::put16le(out, at + 14, static_cast<std::uint32_t>(entries.size() - named));
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const std::uint32_t row =
            at + directoryHeaderSize + static_cast<std::uint32_t>(e) * directoryEntrySize;
        pe::put32le(out, row, entries[e].first);
        pe::put32le(out, row + 4, entries[e].second);
    }
}

// The three levels: types lead to their name directories, names to their language
// directories, languages to their leaves' data entries.
void writeDirectories(ByteString& out, const std::vector<TypeNode>& types,
                      const TreeOffsets& offsets) {
    const auto key = [&](const pe::ResourceName& name) {
        return name.isNumber ? name.number & ~highBit : highBit | offsets.stringAt(name.name);
    };
    const auto countNamed = [](const auto& order) {
        return static_cast<std::size_t>(std::count_if(
            order.begin(), order.end(), [](const auto* node) { return !node->key.isNumber; }));
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    const auto typeOrder = directoryOrder(types);
    for (const TypeNode* type : typeOrder) {
        const auto t = static_cast<std::size_t>(type - types.data());
        entries.emplace_back(key(type->key), highBit | offsets.typeTable[t]);
    }
    writeDirectory(out, 0, entries, countNamed(typeOrder));

    for (std::size_t t = 0; t < types.size(); ++t) {
        const auto nameOrder = directoryOrder(types[t].names);
        entries.clear();
        for (const NameNode* name : nameOrder) {
            const auto n = static_cast<std::size_t>(name - types[t].names.data());
            entries.emplace_back(key(name->key), highBit | offsets.nameTable[t][n]);
        }
        writeDirectory(out, offsets.typeTable[t], entries, countNamed(nameOrder));

        for (std::size_t n = 0; n < types[t].names.size(); ++n) {
            auto languages = types[t].names[n].languages;
            std::stable_sort(languages.begin(), languages.end(),
                             [](const LanguageNode& a, const LanguageNode& b) {
                                 return a.language < b.language;
                             });
            entries.clear();
            for (const auto& language : languages)
                entries.emplace_back(language.language & ~highBit, offsets.entryAt[language.leaf]);
            writeDirectory(out, offsets.nameTable[t][n], entries, 0);
        }
    }
}

// Each leaf's data entry (the data's RVA, its size, its code page) and the data written here.
void writeLeaves(ByteString& out, const std::vector<BuildLeaf>& leaves, const TreeOffsets& offsets,
                 std::uint32_t baseRva) {
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const BuildLeaf& leaf = leaves[i];
        const std::uint32_t entry = offsets.entryAt[i];
        const bool kept = leaf.keptRva.has_value();
        pe::put32le(out, entry, kept ? *leaf.keptRva : baseRva + offsets.dataAt[i]);
        pe::put32le(out, entry + 4,
                    kept ? leaf.keptSize : static_cast<std::uint32_t>(leaf.bytes.size()));
        pe::put32le(out, entry + 8, leaf.codePage);
        if (!kept)
            std::copy(leaf.bytes.begin(), leaf.bytes.end(), out.begin() + offsets.dataAt[i]);
    }
}

void writeStrings(ByteString& out, const TreeOffsets& offsets) {
    for (const auto& [text, offset] : offsets.strings) {
        const auto units = utf16Of(text);
        pe::put16le(out, offset, static_cast<std::uint32_t>(units.size()));
        for (std::size_t u = 0; u < units.size(); ++u)
            pe::put16le(out, offset + 2 + 2 * u, units[u]);
    }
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
    const auto types = gatherTree(leaves);
    TreeOffsets offsets = sizeDirectories(types, leaves.size());
    placeData(leaves, offsets);

    BuiltTree built;
    built.treeSize = offsets.treeSize;
    built.bytes.assign(offsets.end, 0);
    std::copy_n(rootHeader.begin(), std::min<std::size_t>(rootHeader.size(), 12),
                built.bytes.begin());
    writeDirectories(built.bytes, types, offsets);
    writeLeaves(built.bytes, leaves, offsets, baseRva);
    writeStrings(built.bytes, offsets);
    return built;
}

} // namespace orvistan::grow
