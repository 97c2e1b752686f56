#pragma once

#include "repaint/repaint.h"
#include "storage/fileerror.h"

#include <filesystem>
#include <string>

// How a repaint says what stopped it, and why one image stays as it was; every stage says it
// the same way.
namespace orvistan::repaint {

[[nodiscard]] Outcome failure(Status status, std::filesystem::path path, std::string reason);

// A file that could not be read or written, with the path and the system's reason.
[[nodiscard]] Outcome fileFailure(const FileError& error);

// The row's image is not made: it keeps its own kind, and why says what stopped it.
[[nodiscard]] Encoded notFitting(const PlanRow& row, std::string why);

} // namespace orvistan::repaint
