#pragma once

#include "pe/resourcetree.h"
#include "storage/bytestring.h"
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Giving a program an icon group its resource section has no room for: the resource tree is
// written anew with the new images, the section grows (or a new one is added), and whatever
// follows the sections in the file moves by the growth, with every pointer to it and every
// check over it made to hold again. Sections, other resources and appended data keep their bytes.
namespace orvistan::grow {

// An icon image ready to store: a DIB (BITMAPINFOHEADER, colours, mask) or a PNG stream.
struct NewImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitCount = 0;
    ByteString bytes;
};

struct Request {
    // The group whose images are replaced (its first language, as the desktop reads it);
    // nullopt makes a new group, numbered as a resource compiler numbers one.
    std::optional<pe::ResourceName> group;
    std::vector<NewImage> images; // in the order the group lists them
    // Data of a kind this tool does not know moves only when asked: a program that finds its
    // payload at a fixed offset would no longer find it.
    bool moveAppendedData = false;
};

// One case per message a front end shows.
enum class Refusal {
    None,
    NotAProgram,       // detail: the reader's reason
    ResourcesDamaged,  // detail: the reader's reason
    ResourceNotInFile, // a resource's data is not stored in the file
    // detail: which resource; its data starts in one section and runs past its end
    ResourceAcrossSections,
    GroupNotFound,       // detail: the name asked for
    NoImages,            // the request holds no image
    ImageUnreadable,     // detail: which image and why
    TooManyIcons,        // the new images' ids would pass 65535
    NoRoomForSection,    // the section table cannot take another header
    NoResourceSlot,      // the optional header has no resource directory entry
    SectionsPastEnd,     // the file ends before its sections do
    DebugDataAppended,   // the debug directory finds data after the sections by its file offset
    SectionOverHeaders,  // detail: a section whose stored bytes overlap a header field to change
    UnknownAppendedData, // detail: the kind of data found
    TooLarge,            // the growth would pass 512 MiB, or the file what 32-bit offsets reach
};

// A piece of the data after the sections, found by what points at it or what it says it is.
struct AppendedPart {
    enum class Kind { SymbolTable, Certificate, Installer, Unknown };
    Kind kind = Kind::Unknown;
    std::uint64_t offset = 0; // in the original
    std::uint64_t length = 0;
    std::string what; // for Unknown: the kind of data recognised ("a ZIP archive", ...)
};

enum class Placement { InPlace, NewSection };

struct Layout {
    Placement placement = Placement::InPlace;
    std::string section;     // the resource section grown, or the one added
    std::string renamedFrom; // NewSection: the old resource section's name, now renamedTo
    std::string renamedTo;
    bool hadResources = false; // the original has a resource directory
    // Resources whose data lies in another section than the directory's, kept at their address.
    std::size_t keptInOtherSections = 0;
    std::uint32_t oldRawSize = 0; // InPlace: before; NewSection: 0
    std::uint32_t newRawSize = 0; // after
    std::uint32_t treeRva = 0;    // where the new resource directory starts
    std::uint32_t treeSize = 0;   // the directory and the data written with it
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;
    std::uint64_t tailOffset = 0; // where the data after the sections starts in the original
    std::uint64_t tailShift = 0;  // how far it moves (0 when there is none)
    std::vector<AppendedPart> appended;

    pe::ResourceName group;
    std::uint32_t language = 0;
    bool groupCreated = false;
    std::vector<std::uint32_t> newImageIds;
    std::vector<std::uint32_t> droppedImageIds; // the replaced group's images no other group uses

    bool symbolTableMoves = false;
    bool certificateMoves = false;  // the signature no longer matches: it must be renewed
    bool installerResealed = false; // an NSIS installer's CRC is computed anew
    // An NSIS installer's stub grew: an uninstaller it writes carries a CRC that makensis
    // computed over the old stub, inside the installer's compressed data, so it will refuse to
    // start (an in-place repaint keeps it working).
    bool installerStubGrows = false;
    bool checksumRecomputed = false; // the original had a CheckSum set

    [[nodiscard]] std::uint64_t growth() const { return newLength - oldLength; }
};

struct Plan {
    Refusal refusal = Refusal::None;
    std::string detail;
    Layout layout;

    [[nodiscard]] bool ok() const { return refusal == Refusal::None; }

    // What write() lands; filled by plan().
    std::vector<storage::Patch> headerPatches;
    ByteString sectionBytes; // the new tree and data, at sectionBytesOffset
    std::uint64_t sectionBytesOffset = 0;
    std::optional<std::uint64_t> installerCrcFrom; // the NSIS check's covered start
    std::uint64_t installerCrcOffset = 0;          // where its CRC lands in the new file
    std::uint64_t checksumOffset = 0;
};

// Reads the original's headers, resource tree and appended data and lays out the grown file;
// refuses with the reason when it cannot be done safely. Throws FileError when reading fails.
[[nodiscard]] Plan plan(const storage::InputFile& original, const Request& request);

// Lands the planned file at target with one replace: the original's bytes, the new section
// bytes, the appended data at its new place, then the installer's CRC and the CheckSum.
// Throws FileError.
[[nodiscard]] storage::ReplaceOutcome write(const storage::InputFile& original, const Plan& plan,
                                            const std::filesystem::path& target);

// The patches write() lands, over the original cut or extended to plan.layout.newLength, for
// checks that compute over the result before it exists. Throws FileError.
[[nodiscard]] std::vector<storage::Patch> patchesFor(const storage::InputFile& original,
                                                     const Plan& plan);

} // namespace orvistan::grow
