#pragma once

#include "pe/resourcetree.h"
#include "storage/bytestring.h"

#include <cstdint>
#include <optional>
#include <vector>

// A resource directory written anew: the three levels (type, name, language), their data entries
// and name strings, then the data that is not already in place.
namespace orvistan::grow {

// One leaf of the tree to write.
struct BuildLeaf {
    pe::ResourceName type;
    pe::ResourceName name;
    std::uint32_t language = 0;
    std::uint32_t codePage = 0;
    // Data that stays where it is: its RVA and size. Otherwise `bytes` is written after the tree.
    std::optional<std::uint32_t> keptRva;
    std::uint32_t keptSize = 0;
    ByteString bytes;
};

struct BuiltTree {
    ByteString bytes;           // the tree, then the written data, each piece 8-byte aligned
    std::uint32_t treeSize = 0; // the directories, data entries and names
};

// Lays out leaves (in the order the tree lists them: per level the named keys first, then the
// numbered ones ascending, as the loader's binary search expects) at baseRva. rootHeader is the
// 12 bytes of the root directory before its counts (characteristics, time stamp, version), kept
// from the original so the tree says when it was made as before.
[[nodiscard]] BuiltTree buildTree(const std::vector<BuildLeaf>& leaves, std::uint32_t baseRva,
                                  const ByteString& rootHeader);

// Where a leaf with the given keys belongs among leaves already in directory order: after every
// leaf that sorts before it, named keys before numbered ones, names by their UTF-16 code units
// with letters upper-cased (as the loader compares them), numbers ascending.
[[nodiscard]] std::size_t insertionPoint(const std::vector<BuildLeaf>& leaves,
                                         const BuildLeaf& leaf);

} // namespace orvistan::grow
