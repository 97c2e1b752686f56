#pragma once

namespace orvistan::ui {

// Whether a window can be shown at all: a platform chosen explicitly, or an X11 or Wayland
// display to connect to.
[[nodiscard]] bool displayAvailable();

// Says on standard error that there is no display and what to use instead; returns the exit
// status for main.
[[nodiscard]] int reportNoDisplay();

// Qt ends the process with abort() (and a core dump) when its display connection fails during
// start-up; turn that into a message and a plain non-zero exit.
void exitCleanlyOnFatalStartupErrors();

} // namespace orvistan::ui
