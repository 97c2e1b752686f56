#pragma once

#include <cstdint>
#include <optional>

namespace orvistan::storage {

// The address space the process may take, where the system bounds it (ulimit -v).
[[nodiscard]] std::optional<std::uint64_t> addressSpaceLimit();

} // namespace orvistan::storage
