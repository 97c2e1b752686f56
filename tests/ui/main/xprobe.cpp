// A window manager's view of a window, for the X-session tests:
//   xprobe ping WINDOW SECONDS        pings WINDOW with _NET_WM_PING every 50 ms for SECONDS
//                                     seconds and prints each round trip in milliseconds ("lost"
//                                     after a second). The answer goes to the root window for the
//                                     client holding SubstructureRedirect, so this stands in for
//                                     the window manager and works only where there is none.
//   xprobe drag WINDOW X Y SECONDS    the same round trip with any window manager: an Xdnd drag
//                                     hovers at root position X, Y and each XdndPosition waits
//                                     for the XdndStatus the client sends back to the drag's own
//                                     window, again from its event loop
//   xprobe cursor                     prints the cursor shown now: its size and a hash of its
//                                     pixels
//   xprobe close WINDOW               asks WINDOW to close as a title bar's close button does
//                                     (WM_DELETE_WINDOW), with or without a window manager
// Either round trip needs the client's window thread: a window whose event loop is blocked
// answers late or not at all.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr, "usage: xprobe ping WINDOW SECONDS | xprobe drag WINDOW X Y SECONDS | "
                         "xprobe cursor | xprobe close WINDOW\n");
    return 2;
}

// Waits up to `limit` for a client message that `answers`; false when none came.
template <typename Answers>
bool awaitAnswer(Display* display, Answers answers, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && answers(event.xclient))
                return true;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        pollfd descriptor{XConnectionNumber(display), POLLIN, 0};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        poll(&descriptor, 1, static_cast<int>(ms) + 1);
    }
}

XEvent clientMessage(Window window, Atom type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (const long value : data)
        event.xclient.data.l[i++] = value;
    return event;
}

// Sends what `send(serial)` makes every 50 ms for `seconds`, printing how long each answer took.
template <typename Send, typename Answers>
void roundTrips(Display* display, double seconds, Send send, Answers answers) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (long serial = 1; Clock::now() < end; ++serial) {
        const auto sent = Clock::now();
        send(serial);
        XFlush(display);
        if (awaitAnswer(
                display, [&](const XClientMessageEvent& reply) { return answers(reply, serial); },
                std::chrono::seconds(1))) {
            const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent);
            std::printf("%.1f\n", took.count());
        } else {
            std::printf("lost\n");
        }
        std::fflush(stdout);
        const auto next = sent + std::chrono::milliseconds(50);
        while (Clock::now() < next)
            poll(nullptr, 0, 5);
    }
}

int ping(Display* display, Window window, double seconds) {
    const Window root = XDefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // Only the client selecting SubstructureRedirect on the root, the window manager, gets the
    // answer; another client holding it already makes this fail.
    XSelectInput(display, root, SubstructureNotifyMask | SubstructureRedirectMask);
    XSync(display, False);
    roundTrips(
        display, seconds,
        [&](long serial) {
            // The timestamp field carries the serial: the client sends the message back as it is.
            XEvent event = clientMessage(
                window, protocols, {static_cast<long>(ping), serial, static_cast<long>(window)});
            XSendEvent(display, window, False, NoEventMask, &event);
        },
        [&](const XClientMessageEvent& reply, long serial) {
            return reply.window == root && reply.message_type == protocols &&
                   static_cast<Atom>(reply.data.l[0]) == ping && reply.data.l[1] == serial;
        });
    return 0;
}

int drag(Display* display, Window window, int x, int y, double seconds) {
    const Window source =
        XCreateSimpleWindow(display, XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom enter = XInternAtom(display, "XdndEnter", False);
    const Atom position = XInternAtom(display, "XdndPosition", False);
    const Atom status = XInternAtom(display, "XdndStatus", False);
    const Atom leave = XInternAtom(display, "XdndLeave", False);
    const Atom copy = XInternAtom(display, "XdndActionCopy", False);
    const Atom uris = XInternAtom(display, "text/uri-list", False);
    const auto send = [&](Atom type, std::initializer_list<long> data) {
        XEvent event = clientMessage(window, type, data);
        XSendEvent(display, window, False, NoEventMask, &event);
    };
    // Version 5, the types in the message itself.
    send(enter, {static_cast<long>(source), 5L << 24, static_cast<long>(uris)});
    roundTrips(
        display, seconds,
        [&](long serial) {
            send(position, {static_cast<long>(source), 0, static_cast<long>(x) << 16 | y, serial,
                            static_cast<long>(copy)});
        },
        [&](const XClientMessageEvent& reply, long) {
            return reply.window == source && reply.message_type == status &&
                   static_cast<Window>(reply.data.l[0]) == window;
        });
    send(leave, {static_cast<long>(source)});
    XSync(display, False);
    XDestroyWindow(display, source);
    return 0;
}

int close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0)
        return 1;
    XFlush(display);
    return 0;
}

int cursor(Display* display) {
    int event = 0, error = 0;
    if (!XFixesQueryExtension(display, &event, &error)) {
        std::fprintf(stderr, "xprobe: the X server has no XFIXES\n");
        return 1;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image)
        return 1;
    unsigned long long hash = 1469598103934665603ull;
    for (int i = 0; i < image->width * image->height; ++i) {
        hash ^= static_cast<unsigned long long>(image->pixels[i] & 0xFFFFFFFFul);
        hash *= 1099511628211ull;
    }
    std::printf("%dx%d %016llx\n", image->width, image->height, hash);
    XFree(image);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xprobe: cannot open the display\n");
        return 1;
    }
    int status = 2;
    if (std::strcmp(argv[1], "ping") == 0 && argc == 4)
        status = ping(display, std::strtoul(argv[2], nullptr, 0), std::atof(argv[3]));
    else if (std::strcmp(argv[1], "drag") == 0 && argc == 6)
        status = drag(display, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]),
                      std::atoi(argv[4]), std::atof(argv[5]));
    else if (std::strcmp(argv[1], "cursor") == 0 && argc == 2)
        status = cursor(display);
    else if (std::strcmp(argv[1], "close") == 0 && argc == 3)
        status = close(display, std::strtoul(argv[2], nullptr, 0));
    else
        usage();
    XCloseDisplay(display);
    return status;
}
