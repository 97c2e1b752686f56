#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the desktop draws of a program's icon at the sizes people see it, found by the rule the
// desktop itself follows. Plain C++: it reads the program and hands back values.
namespace orvistan::ui {

// Small icons, their 150% step, large icons, extra large ones and a file manager's largest view.
inline constexpr std::array<std::uint32_t, 5> previewSizes = {16, 24, 32, 48, 256};

// The image the desktop takes when asked for an icon of `size` pixels; it draws it scaled to that
// size.
struct DrawnImage {
    std::uint32_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0; // bits per pixel; a PNG image counts its own
    bool png = false;
    // The image as a one-image .ico file, ready for any ICO decoder; empty when the chosen image
    // is not in the file (the desktop then draws nothing rather than another image).
    std::vector<std::uint8_t> ico;
};

struct DesktopImages {
    enum class Problem { None, NoPath, Unreadable, NotAProgram, NoIcon };
    Problem problem = Problem::None;
    std::string reason; // Unreadable: the whole text, naming the file and the system's reason
    std::string group;  // the group the desktop shows: its name or "#" and its number
    std::vector<DrawnImage> images; // one per previewSizes, in that order, when there is no problem
};

[[nodiscard]] DesktopImages desktopImages(const std::filesystem::path& program);

// Whether the desktop draws something other at this size for `result` than for `original`.
[[nodiscard]] bool drawsDifferently(const DrawnImage& original, const DrawnImage& result);

// Whether the desktop draws the result's icon just as it drew the original's at every size people
// see: then a write changed images nobody is shown.
[[nodiscard]] bool drawsTheSame(const DesktopImages& before, const DesktopImages& after);

} // namespace orvistan::ui
