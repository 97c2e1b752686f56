// orvistan-draw-faulty: the drawing process's main and sandbox around an engine that misbehaves
// as its picture says ("fault:MODE", or "<!--fault:MODE-->" to be taken for a drawing), so each
// way a drawing library can fail is shown to end within the bound with its message. Built for
// the tests only.
#include "decode/engine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvistan::decode {
namespace {

using protocol::Kind;
using protocol::Status;

// The returned view points into the picture's own bytes, so it is good only as long as they are;
// open copies it into m_mode for that reason. A picture without "fault:" gives an empty mode.
std::string_view modeOf(std::span<const std::uint8_t> picture) {
    const std::string_view text(reinterpret_cast<const char*>(picture.data()), picture.size());
    const auto at = text.find("fault:");
    if (at == std::string_view::npos)
        return {};
    // npos is the largest size_t, so the minimum picks whichever ending comes first and stays npos
    // only when neither is there, which takes the rest of the text. In "<!--fault:crash-->" the
    // match is at 4 and the ending at 15, so 15 - 4 - 6 = 5 characters are kept: "crash".
    const auto end = std::min(text.find("-->", at), text.find('\n', at));
    return text.substr(at + 6, end == std::string_view::npos ? end : end - at - 6);
}

// The volatile counter gives the loop a side effect on every pass, so the compiler may not drop
// it.
[[noreturn]] void spin() {
    volatile std::uint64_t n = 0;
    for (;;)
        n = n + 1;
}

// Every block stays in the outer vector and is filled with ones, so its pages are really touched
// and memory in use grows by 1 MiB a pass.
void allocate() {
    std::vector<std::vector<std::uint8_t>> held;
    for (;;)
        held.emplace_back(1u << 20, 1);
}

// A mode either ends or hangs the process inside its branch, or writes a reply and returns for the
// caller to send. Branches that return nothing rely on their call not coming back.
void misbehave(std::string_view mode, protocol::Writer& reply, bool isDrawing) {
    if (mode == "spin")
        spin();
    if (mode == "sleep")
        for (;;)
            ::pause();
    if (mode == "allocate")
        allocate();
    if (mode == "library-out-of-memory") {
        constexpr std::string_view said = "memory allocation of 1073741824 bytes failed\n";
        (void)::write(2, said.data(), said.size());
        ::abort();
    }
    if (mode == "crash")
        ::raise(SIGSEGV);
    if (mode == "write") {
        const int fd = ::open("orvistan-draw-was-here", O_WRONLY | O_CREAT, 0600);
        refuse(reply, Status::Refused, "it wrote a file, descriptor " + std::to_string(fd));
        return;
    }
    // execv comes back only when it failed, so reaching the reply already means the program was
    // not started, and errno says why.
    if (mode == "exec") {
        char* argv[] = {const_cast<char*>("true"), nullptr};
        ::execv("/bin/true", argv);
        refuse(reply, Status::Refused, std::string("exec: ") + std::strerror(errno));
        return;
    }
    if (mode == "read") {
        const int fd = ::open("/etc/hostname", O_RDONLY);
        refuse(reply, Status::Refused,
               fd >= 0 ? std::string("it read a file")
                       : "open: " + std::string(std::strerror(errno)));
        return;
    }
    if (mode == "garbage") {
        reply.clear();
        for (int i = 0; i < 64; ++i)
            reply.u32(0xdeadbeefu * static_cast<std::uint32_t>(i + 1));
        return;
    }
    if (mode == "oversize") {
        reply.u32(static_cast<std::uint32_t>(Status::Ok));
        reply.u32(static_cast<std::uint32_t>(Kind::Raster));
        reply.u32(16384);
        reply.u32(16384);
        reply.u64(0);
        reply.u32(1);
        reply.u32(static_cast<std::uint32_t>(Status::Ok));
        reply.u32(16384);
        reply.u32(16384);
        return;
    }
    // Only the first two fields go out, written straight to descriptor 1, and _exit ends the
    // process before the caller can send anything more.
    if (mode == "cut-short") {
        reply.u32(static_cast<std::uint32_t>(Status::Ok));
        reply.u32(static_cast<std::uint32_t>(Kind::Raster));
        (void)::write(1, reply.data().data(), reply.data().size());
        ::_exit(0);
    }
    if (isDrawing) {
        drawingReply(reply, 256, 256, 0);
        return;
    }
    refuse(reply, Status::Refused, "no such fault");
}

class FaultEngine final : public Engine {
public:
    void prepare(std::span<const std::uint8_t>) override {}

    void open(std::span<const std::uint8_t> picture, std::uint64_t,
              protocol::Writer& reply) override {
        const bool isDrawing = !picture.empty() && picture[0] == '<';
        m_mode = std::string(modeOf(picture));
        // A drawing's fault strikes when it is drawn at a size, after it was read.
        if (isDrawing && m_mode.starts_with("render-")) {
            drawingReply(reply, 256, 256, 0);
            return;
        }
        misbehave(m_mode, reply, isDrawing);
    }

    // Relies on the mode kept by open. "render-spin" loses its first 7 characters and runs as
    // "spin"; any other mode gets a plain image with every byte 0xff.
    void render(const RenderRequest& request, protocol::Writer& reply) override {
        if (m_mode.starts_with("render-")) {
            misbehave(std::string_view(m_mode).substr(7), reply, true);
            return;
        }
        Rgba image;
        image.width = request.width;
        image.height = request.height;
        // Widening the first factor to size_t makes the whole product size_t, so it does not wrap
        // at 32 bits.
        image.pixels.assign(std::size_t{image.width} * image.height * 4, 0xff);
        reply.frame(image);
    }

private:
    std::string m_mode;
};

} // namespace
} // namespace orvistan::decode

int main() {
    orvistan::decode::FaultEngine engine;
    return orvistan::decode::serve(engine);
}
