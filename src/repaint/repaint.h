#pragma once

#include "integrity/integrity.h"
#include "repaint/encode.h"
#include "repaint/sources.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Every image of a program's chosen icon groups made anew from the user's pictures, each in the
// bytes of the image it replaces, so the file's length and layout stay as they were.
namespace orvistan::repaint {

// The sizes Windows and wine draw a program's icon at; each gets a full-colour image.
inline constexpr std::uint32_t standardSides[] = {16, 24, 32, 48, 256};

struct Request {
    std::filesystem::path original;
    std::filesystem::path result; // may name the original
    std::vector<std::filesystem::path> pictures;
    // When given, the sources of the images of 16x16 pixels and smaller, and pictures those of
    // the larger ones; either list alone serves every size.
    std::vector<std::filesystem::path> smallPictures;
    // "desktop" (the group the desktop shows), "all", or one group's name or "#number".
    std::string group = "desktop";
    bool skipUnfitting = false; // write the images that fit and keep the others
    bool dryRun = false;        // plan only; nothing is written
    bool fixChecksum = false;   // recompute a PE CheckSum that is set
    // Keep every image's size and depth; otherwise images no desktop draws become the standard
    // sizes the group lacks.
    bool keepLayout = false;
};

// One image of a chosen group and what becomes of it.
struct PlanRow {
    std::string group;     // the group's name or "#number", as stored (not escaped)
    std::size_t index = 0; // the image's place in its group, from 0
    std::uint32_t imageId = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0; // bits per pixel; a PNG counts as 32
    bool png = false;
    std::optional<std::uint64_t> offset; // of the image in the file; nullopt when it is missing
    std::uint32_t length = 0;            // the image's bytes, which the new one takes exactly

    std::optional<std::size_t> source; // index into Outcome::sources
    Making making = Making::Exact;
    Encoded encoded; // how the new image was made, or why it does not fit
    // When another row already holds this image (two groups sharing it): that row's index.
    std::optional<std::size_t> sameAs;

    // What the image became: its size and depth (a new one when the layout gave it a size the
    // group lacked), and where its bytes now lie (moved when its group's run was divided anew).
    std::uint32_t newWidth = 0;
    std::uint32_t newHeight = 0;
    std::uint32_t newDepth = 0;
    bool newPng = false;
    bool resized = false;
    std::optional<std::uint64_t> newOffset;
    std::uint32_t newLength = 0;
    std::optional<std::size_t> budget; // index into Outcome::budgets, when in a divided run

    [[nodiscard]] bool fits() const { return encoded.fits; }
    [[nodiscard]] bool moved() const {
        return newOffset && (newOffset != offset || newLength != length);
    }
};

// What the user is told in the end; one case per message.
enum class Status {
    Written,           // every row that fits was written (others kept only with skipUnfitting)
    Planned,           // a dry run: the plan, nothing written
    Unfitting,         // some images do not fit and skipping was not asked for: nothing written
    NothingFits,       // skipping was asked for, but no image fits: nothing written
    NoPictures,        // no picture paths were given
    PictureUnreadable, // failurePath, failureReason
    FileFailure,       // reading the original or writing the result failed: path, reason
    NotAProgram,       // the original is no PE program, or its resources are damaged (reason)
    NoIconGroup,       // the program has no icon group
    GroupNotFound,     // no group of the requested name
    NoImages,          // the chosen groups hold no images
    TooManyImages, // the chosen groups list more images than any program holds (reason: how many)
    OutOfMemory,
};

struct SourceInfo {
    std::filesystem::path path;
    std::optional<std::size_t> icoImage;
    int width = 0;
    int height = 0;
    bool drawing = false;
};

// Each picture as the outcome names it, the large pictures first, then the small.
[[nodiscard]] std::vector<SourceInfo> sourceInfos(const LoadedPictures& pictures,
                                                  const LoadedPictures& smallPictures);

// A group's contiguous run of images, whose bytes are shared out among them anew when they do not
// fit their own.
struct Budget {
    std::string group;
    std::uint64_t offset = 0; // of the run in the file
    std::uint64_t length = 0; // from its first image's first byte to its last image's last
    std::uint64_t used = 0;   // by the new images, with the alignment between them
    std::uint32_t alignment = 1;
    bool divided = false;            // false: every image kept its own bytes
    std::vector<std::size_t> rows;   // in the run's order
    std::vector<std::string> trades; // what was given up for the rest to fit, in order
};

struct Outcome {
    Status status = Status::Written;
    std::filesystem::path failurePath;
    std::string failureReason;
    bool failureWhileWriting = false; // FileFailure: the result, rather than the original
    // A dry run: the result's folder does not take a new file (read-only, missing), so the
    // repaint would fail there; the reason says why.
    std::optional<std::string> resultUnwritable;

    std::vector<std::string> groups; // the chosen groups, in the directory's order
    std::vector<SourceInfo> sources;
    std::vector<PlanRow> rows;
    std::vector<Budget> budgets;
    integrity::IntegrityOutcome integrity;
    std::vector<std::string> notes; // from the replace (an owner that could not be kept...)

    [[nodiscard]] bool written() const { return status == Status::Written; }
    [[nodiscard]] std::size_t replacedCount() const;
    [[nodiscard]] std::size_t unfittingCount() const;
};

[[nodiscard]] Outcome repaint(const Request& request);
// The same with the pictures already loaded and the original already open, for a caller that
// has both (request.pictures and request.smallPictures are then not read).
[[nodiscard]] Outcome repaint(const Request& request, const LoadedPictures& pictures,
                              const LoadedPictures& smallPictures,
                              const storage::InputFile& original);

// The same with the pictures already loaded; the original is opened here.
[[nodiscard]] Outcome repaint(const Request& request, const LoadedPictures& pictures,
                              const LoadedPictures& smallPictures);

// Why no new file can be made in place of result (its folder is missing or read-only, or the
// file itself cannot be written), for a dry run to say so; nullopt when it can be.
[[nodiscard]] std::optional<std::string> unwritable(const std::filesystem::path& result);

} // namespace orvistan::repaint
