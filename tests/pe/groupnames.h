#pragma once

#include "pe/icondirectory.h"

#include <cstdint>

// Icon groups known only by their names, as the group choosers see them.
namespace orvistan::pe::test {

inline IconGroup named(const char* name) {
    IconGroup group;
    group.name = {false, 0, name};
    return group;
}

inline IconGroup numbered(std::uint32_t id) {
    IconGroup group;
    group.name = {true, id, ""};
    return group;
}

} // namespace orvistan::pe::test
