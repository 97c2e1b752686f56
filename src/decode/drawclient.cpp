/*
 * Starts the drawing process for a picture, sends it requests and turns its replies into images or
 * a worded reason. The reply is treated as unproven: sizes, counts and kinds are checked before
 * memory is allocated or pixels are accepted. An Exchange covers one request and its reply, and
 * charges the time it took to the session, so all requests of a session draw on one deadline.
 * Rasters and icon files are finished within open, while a drawing hands its live session to the
 * caller for later render calls. Once a session has failed, it keeps the reason and repeats it.
 */
#include "decode/drawclient.h"

#include "decode/launch.h"
#include "decode/picturebytes.h"
#include "decode/picturelimits.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace orvistan::decode {
namespace {

using protocol::Kind;
using protocol::Status;
using Clock = std::chrono::steady_clock;

// The time allowed for a whole session's waiting, not for each request; Exchange subtracts what
// earlier requests used.
constexpr auto deadline = std::chrono::milliseconds(limits::drawDeadlineMs);
// A process that has answered ends by itself at once when its requests close; one that does
// not is killed after this.
constexpr auto graceToEnd = std::chrono::milliseconds(100);

// Guards programOverride, which useDrawProgram may set while another thread is opening a picture.
std::mutex programMutex;
std::optional<std::filesystem::path> programOverride;

// What went wrong with the drawing process, worded once for the command line and the window.
enum class Trouble { TookTooLong, NeededTooMuchMemory, Crashed, Forbidden, Garbled };

// Gives at most one decimal, cut rather than rounded: 2000 becomes "2", 2500 becomes "2.5" and
// 2590 also "2.5".
std::string seconds(unsigned milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (milliseconds % 1000 != 0)
        text += "." + std::to_string(milliseconds % 1000 / 100);
    return text;
}

// drawing changes only the wording of a crash, naming the library that was at work.
std::string wording(Trouble trouble, bool drawing) {
    switch (trouble) {
    case Trouble::TookTooLong:
        return "it took longer than " + seconds(limits::drawDeadlineMs) + " s to draw";
    case Trouble::NeededTooMuchMemory:
        // The limit is in bytes; shifting by 20 divides by 1048576, so 1073741824 reads as 1024
        // MB.
        return "it needed more than " + std::to_string(limits::drawMemory >> 20) + " MB to draw";
    case Trouble::Crashed:
        return drawing ? "the SVG library failed on it" : "the picture library failed on it";
    case Trouble::Forbidden:
        return "drawing it tried to write a file, connect or start a program, which was stopped";
    case Trouble::Garbled:
        return "the drawing process answered with damaged data";
    }
    return {};
}

// Allocation failures the libraries report before they abort (Rust's, GLib's, C++'s).
bool saysOutOfMemory(const std::string& remarks) {
    // The match is case-sensitive and may be anywhere in the remarks, so one telling phrase among
    // other output is enough.
    for (const char* said : {"memory allocation of", "failed to allocate", "out of memory",
                             "Cannot allocate memory", "bad_alloc"})
        if (remarks.find(said) != std::string::npos)
            return true;
    return false;
}

// The sandbox ends a process that tries what no drawing does with SIGSYS; on Windows the job
// refuses such calls instead of ending it.
bool forbiddenCall([[maybe_unused]] int signal) {
#if defined(SIGSYS)
    return signal == SIGSYS;
#else
    return false;
#endif
}

// The running program, and whether a file is one that can be started.
#if defined(_WIN32)
std::optional<std::filesystem::path> runningProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small, the call fills it and returns its full size, so only a
        // length below the size is a complete path. Otherwise the buffer doubles, from 260
        // characters to 520 and so on, and the call is repeated.
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

bool isProgram(const std::filesystem::path& path) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}
#else
std::optional<std::filesystem::path> runningProgram() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self;
}

bool isProgram(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}
#endif

// What readChild needs for one exchange: the process, the moment to give up, and the outcome of
// the latest read. broken later uses last to tell a timeout from a process that stopped answering.
struct FromChild {
    Child* child = nullptr;
    Clock::time_point until;
    Child::Received last = Child::Received::Ok;
};

bool readChild(void* context, std::span<std::uint8_t> out) {
    auto* from = static_cast<FromChild*>(context);
    // The outcome is kept because the Reader passes on only success or failure.
    from->last = from->child->receive(out, from->until);
    return from->last == Child::Received::Ok;
}

} // namespace

// One request and its reply, and what the process's end means when the reply is not whole.
struct Exchange {
    // The session must outlive the Exchange, whose destructor writes to it. from is declared
    // before reader because reader holds its address, and started before both because the
    // constructor computes the deadline from it.
    DrawSession& session;
    Clock::time_point started = Clock::now();
    FromChild from;
    protocol::Reader reader;

    explicit Exchange(DrawSession& s) : session(s), reader(readChild, &from) {
        from.child = session.m_child.get();
        // Earlier waiting shortens this one: with a deadline of 10 s and 4 s already waited, this
        // exchange has 6 s.
        from.until = started + (deadline - session.m_waited);
    }
    // Runs on every way out, so failed exchanges are charged too.
    ~Exchange() { session.m_waited += Clock::now() - started; }

    // The reason once the reply fails: the process is ended and what it did is read.
    std::string broken(bool garbled) {
        Trouble trouble = Trouble::Garbled;
        // A timed-out process is given no further time. It is finished at once, and how it ended
        // does not change the reason.
        if (!garbled && from.last == Child::Received::TimedOut) {
            trouble = Trouble::TookTooLong;
            session.m_child->finish(Clock::now());
        } else {
            // A reply that stopped early usually means the process is dying, so it gets up to 500
            // ms, never past the exchange's deadline, for its ending to be read. The tests then
            // run from specific to general: running out of memory often ends in an abort signal,
            // so the remarks are looked at before a plain signal is called a crash. An ending that
            // matches none of them stays Garbled.
            const Ending ending = session.m_child->finish(
                garbled ? Clock::now() : std::min(from.until, Clock::now() + graceToEnd * 5));
            if (garbled)
                trouble = Trouble::Garbled;
            else if (ending.killedAtDeadline || ending.cpuLimit)
                trouble = Trouble::TookTooLong;
            else if (ending.signalled && forbiddenCall(ending.signal))
                trouble = Trouble::Forbidden;
            else if (saysOutOfMemory(ending.remarks))
                trouble = Trouble::NeededTooMuchMemory;
            else if (ending.signalled)
                trouble = Trouble::Crashed;
        }
        // Keeping the reason makes later render calls return it without touching the ended
        // process.
        session.m_failed = wording(trouble, session.m_drawing);
        return session.m_failed;
    }

    // The status of a reply and, for a failure, its reason; nullopt when the reply is bad.
    std::optional<Status> status(std::string& failure, bool& garbled) {
        // A missing field leaves garbled false, so broken looks to the process's end for the
        // cause; wrong values set it to true.
        const auto magic = reader.u32();
        if (!magic)
            return std::nullopt;
        const auto value = reader.u32();
        if (!value)
            return std::nullopt;
        // OutOfMemory serves as the highest known status, so a status added after it has to move
        // this bound.
        if (*magic != protocol::replyMagic ||
            *value > static_cast<std::uint32_t>(Status::OutOfMemory)) {
            garbled = true;
            return std::nullopt;
        }
        const auto status = static_cast<Status>(*value);
        if (status == Status::Ok)
            return status;
        const auto text = reader.text();
        if (!text) {
            // If the last read succeeded and there is still no text, the bytes arrived but were
            // unacceptable, so the reply is damaged, not cut short.
            garbled = from.last == Child::Received::Ok;
            return std::nullopt;
        }
        // The process's own words for running out of memory give way to the wording that names the
        // limit.
        failure =
            status == Status::OutOfMemory ? wording(Trouble::NeededTooMuchMemory, false) : *text;
        return status;
    }

    // One frame, its size checked against what may be asked of it; nullopt when the reply is
    // bad (garbled says whether it was damaged rather than cut short).
    std::optional<DrawSession::Frame> frame(std::uint64_t& pixelsLeft, bool& garbled) {
        const auto value = reader.u32();
        if (!value)
            return std::nullopt;
        DrawSession::Frame frame;
        // A refused frame is a valid result that carries its reason, and the frames after it are
        // still read. It takes nothing from pixelsLeft.
        if (*value == static_cast<std::uint32_t>(Status::Refused)) {
            const auto text = reader.text();
            if (!text) {
                garbled = from.last == Child::Received::Ok;
                return std::nullopt;
            }
            frame.failure = *text;
            return frame;
        }
        const auto width = reader.u32();
        const auto height = reader.u32();
        if (!width || !height)
            return std::nullopt;
        // Multiplying in 64 bits keeps two 32-bit sides from overflowing. The product is then held
        // to pixelsLeft before the buffer is sized from it.
        const std::uint64_t pixels = std::uint64_t{*width} * *height;
        if (*value != static_cast<std::uint32_t>(Status::Ok) || *width == 0 || *height == 0 ||
            *width > limits::longestSide || *height > limits::longestSide || pixels > pixelsLeft) {
            garbled = true;
            return std::nullopt;
        }
        frame.image.width = *width;
        frame.image.height = *height;
        // Each pixel takes four bytes, so a 16 x 16 frame reads exactly 1024.
        frame.image.pixels.resize(pixels * 4);
        if (!reader.bytes(frame.image.pixels))
            return std::nullopt;
        pixelsLeft -= pixels;
        return frame;
    }
};

DrawSession::DrawSession(std::unique_ptr<Child> child, bool drawing)
    : m_child(std::move(child)), m_drawing(drawing) {}

DrawSession::~DrawSession() = default;

// Every failure leaves a reason in opened.failure and no session. The reply has to agree both with
// itself and with what was asked before it is accepted.
DrawSession::Opened DrawSession::open(std::span<const std::uint8_t> bytes,
                                      std::uint64_t pixelsLeft) {
    Opened opened;
    const auto program = drawProgram();
    if (!program) {
        opened.failure = "the drawing program orvistan-draw is not installed beside this program";
        return opened;
    }
    std::string why;
    auto child = Child::start(*program, bytes, why);
    if (!child) {
        opened.failure =
            "the drawing program " + program->string() + " cannot be started (" + why + ")";
        return opened;
    }
    // Whether the picture is a drawing is judged here from its bytes, so the process's own claim
    // can be compared with it below.
    std::unique_ptr<DrawSession> session(
        new DrawSession(std::move(child), looksLikeDrawing(bytes)));
    // Declared after session, so it is destroyed first and its destructor still finds the session
    // alive.
    Exchange exchange(*session);
    protocol::Writer request;
    request.u32(protocol::requestMagic);
    request.u32(static_cast<std::uint32_t>(protocol::Operation::Open));
    request.u64(pixelsLeft);
    (void)session->m_child->send(request.data()); // a process gone shows in its reply

    bool garbled = false;
    // garbled is captured by reference, so each failing step can set it just before calling this.
    const auto fail = [&]() {
        opened.failure = exchange.broken(garbled);
        return std::move(opened);
    };
    std::string failure;
    const auto status = exchange.status(failure, garbled);
    if (!status)
        return fail();
    // A refusal is a complete reply, so the process is in order and gets a short grace to end by
    // itself.
    if (*status != Status::Ok) {
        opened.failure = failure;
        session->m_child->finish(Clock::now() + graceToEnd);
        return opened;
    }
    auto& reader = exchange.reader;
    const auto kind = reader.u32(), width = reader.u32(), height = reader.u32();
    const auto embedded = reader.u64();
    const auto frames = reader.u32();
    if (!kind || !width || !height || !embedded || !frames)
        return fail();
    const bool drawing = *kind == static_cast<std::uint32_t>(Kind::Drawing);
    const bool known = *kind >= static_cast<std::uint32_t>(Kind::Raster) &&
                       *kind <= static_cast<std::uint32_t>(Kind::IconFile);
    // A drawing must have sides of 1 to 256, no frames, and embedded pixels within the allowance;
    // a raster must have one frame. A kind that differs from what the bytes looked like counts as
    // damage.
    if (!known || drawing != session->m_drawing ||
        (drawing && (*width == 0 || *width > 256 || *height == 0 || *height > 256 ||
                     *embedded > pixelsLeft || *frames != 0)) ||
        (*kind == static_cast<std::uint32_t>(Kind::Raster) && *frames != 1) ||
        *frames > limits::mostIcoImages) {
        garbled = true;
        return fail();
    }
    opened.kind = static_cast<Kind>(*kind);
    opened.width = *width;
    opened.height = *height;
    opened.embeddedPixels = *embedded;
    // The frames share one allowance, so an icon file's images together cannot exceed what the
    // caller gave.
    std::uint64_t left = pixelsLeft;
    for (std::uint32_t i = 0; i < *frames; ++i) {
        auto frame = exchange.frame(left, garbled);
        if (!frame)
            return fail();
        opened.frames.push_back(std::move(*frame));
    }
    // A raster that cannot be decoded is refused as a whole reply, so a failed frame inside a
    // successful one contradicts itself.
    if (opened.kind == Kind::Raster && !opened.frames.front().failure.empty()) {
        garbled = true;
        return fail();
    }
    // Only a drawing has more to ask of the process, so its session passes to the caller. For the
    // other kinds all pixels have arrived and the process is ended here.
    if (drawing)
        opened.session = std::move(session);
    else
        session->m_child->finish(Clock::now() + graceToEnd);
    return opened;
}

std::optional<Rgba> DrawSession::render(std::uint32_t width, std::uint32_t height, double x,
                                        double y, double w, double h, std::string& failure) {
    // Held for the whole exchange: replies do not say which request they answer, so two callers
    // must not have requests under way together. It also guards m_failed and m_waited.
    const std::lock_guard lock(m_mutex);
    if (!m_failed.empty()) {
        failure = m_failed;
        return std::nullopt;
    }
    Exchange exchange(*this);
    protocol::Writer request;
    request.u32(protocol::requestMagic);
    request.u32(static_cast<std::uint32_t>(protocol::Operation::Render));
    request.u32(width);
    request.u32(height);
    request.f64(x);
    request.f64(y);
    request.f64(w);
    request.f64(h);
    (void)m_child->send(request.data());
    bool garbled = false;
    const auto status = exchange.status(failure, garbled);
    if (!status) {
        failure = exchange.broken(garbled);
        return std::nullopt;
    }
    // Any refusal is final for the session; later calls get the same reason even for another size
    // or region.
    if (*status != Status::Ok) {
        m_failed = failure;
        return std::nullopt;
    }
    // The status was the frame's own; its size and pixels follow.
    auto& reader = exchange.reader;
    const auto fwidth = reader.u32(), fheight = reader.u32();
    if (!fwidth || !fheight) {
        failure = exchange.broken(false);
        return std::nullopt;
    }
    // The size must be exactly the one requested, so the buffer below is sized from the caller's
    // numbers.
    if (*fwidth != width || *fheight != height) {
        failure = exchange.broken(true);
        return std::nullopt;
    }
    Rgba image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t{width} * height * 4);
    if (!reader.bytes(image.pixels)) {
        failure = exchange.broken(false);
        return std::nullopt;
    }
    return image;
}

// Looks in a fixed order: the override, the installed place relative to the running program, then
// the build tree. An override is returned unchecked, so a wrong one shows when the process is
// started.
std::optional<std::filesystem::path> drawProgram() {
    {
        const std::lock_guard lock(programMutex);
        if (programOverride)
            return programOverride;
    }
    const auto self = runningProgram();
    if (!self)
        return std::nullopt;
    const auto folder = self->parent_path();
    // The relative part may climb out of the folder; normalising resolves its ".." by text alone,
    // without following links.
    const auto installed = (folder / ORVISTAN_DRAW_FROM_BINDIR).lexically_normal();
    if (isProgram(installed))
        return installed;
    // A program run from the build tree takes the build tree's, never another's.
    const std::filesystem::path buildRoot = ORVISTAN_BUILD_ROOT;
    // A path outside the build root comes out starting with "..": against /b, /b/tools/app gives
    // tools/app, while /usr/bin/app gives ../usr/bin/app. An empty result means the two cannot be
    // related.
    const auto relative = self->lexically_relative(buildRoot);
    if (!relative.empty() && *relative.begin() != "..")
        if (const std::filesystem::path built = ORVISTAN_BUILD_DRAW_PROGRAM; isProgram(built))
            return built;
    return std::nullopt;
}

// An empty path removes the override and brings back the normal search. Sessions already open keep
// the process they started with.
void useDrawProgram(std::filesystem::path program) {
    const std::lock_guard lock(programMutex);
    if (program.empty())
        programOverride.reset();
    else
        programOverride = std::move(program);
}

} // namespace orvistan::decode
