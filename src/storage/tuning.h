#pragma once

#include <cstddef>

// Knobs that let tests and benchmarks reach every path the storage code can take on one machine:
// the copy methods a filesystem may lack, the named temporary file used where unnamed ones are
// not supported, and slices small enough to put a signature across a slice border. The
// defaults are what the program uses; nothing outside tests and benchmarks sets them.
namespace orvistan::storage::tuning {

// How the new file gets the source's bytes, best first: each falls back to the next where the
// filesystem refuses it.
enum class CopyMethod { Clone, CopyRange, ReadWrite };

// The first method tried; CopyMethod::Clone (everything allowed) unless set.
void setFirstCopyMethod(CopyMethod method);
// The method that moved the bytes in this thread's last replace that had a source.
[[nodiscard]] CopyMethod lastCopyMethod();

// Use a hidden named temporary file even where the filesystem offers unnamed ones.
void setNamedTemporary(bool named);

// How many parts a search splits the file into, each searched on a thread of its own, and how
// many threads a pass over whole files (scan, verify) takes; 0 (the default) chooses by the
// files' size and the machine's cores.
void setSearchThreads(std::size_t threads);

// The slice the search and the passes read at a time (1 MiB unless set; at least 1 byte).
void setSearchSlice(std::size_t bytes);

} // namespace orvistan::storage::tuning
