#pragma once

#include <optional>
#include <string>

namespace orvistan::cli {

// verify for a result whose resources grew: reports and returns the exit status, or nullopt when
// the result is not a grown form of the original (the usual comparison applies then).
[[nodiscard]] std::optional<int> verifyGrown(const std::string& originalPath,
                                             const std::string& resultPath);

} // namespace orvistan::cli
