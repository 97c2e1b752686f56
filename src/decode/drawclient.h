#pragma once

#include "decode/drawprotocol.h"
#include "decode/rgba.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The command's side of the drawing process: a picture's bytes go in, its frames come out, and
// nothing the process sends back is believed before it is checked. Every failure, the
// process's death included, becomes one reason for "Cannot read picture ...".
namespace orvistan::decode {

class Child;

// One picture opened in its drawing process; a drawing keeps its process to be drawn at each
// size asked for.
class DrawSession {
public:
    struct Frame {
        Rgba image;
        std::string failure; // an icon file's image that could not be decoded
    };
    struct Opened {
        std::unique_ptr<DrawSession> session; // a drawing only
        protocol::Kind kind = protocol::Kind::Raster;
        std::uint32_t width = 0; // a drawing's proportions
        std::uint32_t height = 0;
        std::uint64_t embeddedPixels = 0;
        std::vector<Frame> frames;
        std::string failure; // why it cannot be used; empty when it can
    };

    // Starts the drawing process on bytes; pixelsLeft bounds what it may decode.
    [[nodiscard]] static Opened open(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);

    DrawSession(const DrawSession&) = delete;
    DrawSession& operator=(const DrawSession&) = delete;
    ~DrawSession();

    // The drawing on a transparent width x height canvas, fitted into the rectangle (x, y, w, h);
    // nullopt with the reason in failure.
    [[nodiscard]] std::optional<Rgba> render(std::uint32_t width, std::uint32_t height, double x,
                                             double y, double w, double h, std::string& failure);

private:
    explicit DrawSession(std::unique_ptr<Child> child, bool drawing);
    struct Result;
    std::unique_ptr<Child> m_child;
    bool m_drawing = false;
    std::chrono::steady_clock::duration m_waited{}; // against the deadline
    std::string m_failed;                           // once the process is gone, why
    std::mutex m_mutex;                             // one request at a time
    friend struct Exchange;
};

// The drawing process's program: beside the running one as installed
// (bin/../libexec/orvistan/orvistan-draw), or in the build tree for a program run from it.
// Never from the environment or PATH: what runs must not be chosen by outside input.
[[nodiscard]] std::optional<std::filesystem::path> drawProgram();

// Tests put a drawing process of their own in its place; an empty path puts the platform's back.
void useDrawProgram(std::filesystem::path program);

} // namespace orvistan::decode
