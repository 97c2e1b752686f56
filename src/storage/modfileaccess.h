#pragma once

#include "storage/bytestring.h"
#include "storage/fileerror.h"
#include "storage/replace.h"

#include <filesystem>

// Every file content the transplant handles passes through these two routines. Neither keeps a
// file open when it returns; failures are thrown as FileError.
namespace orvistan::modFileAccess {

// The whole file as bytes, exactly as long as the file. A path where no file exists reads as
// empty and creates nothing; a FIFO, a device or a socket is refused.
[[nodiscard]] ByteString ReadWholeFile(const std::filesystem::path& path);

// Replaces the file at path so that it holds exactly bytes. The new content goes to a temporary
// file beside the target, is flushed to disk and then renamed over the target, so a failure at any
// point leaves the old file as it was. An existing target keeps its permission bits, owner, ACL
// and attributes as far as allowed; one that may not be written, or is not a regular file, is
// refused. The outcome's notes say what the user should hear although the file was written (an
// owner that could not be kept).
[[nodiscard]] storage::ReplaceOutcome WriteWholeFile(const std::filesystem::path& path,
                                                     const ByteString& bytes);

} // namespace orvistan::modFileAccess
