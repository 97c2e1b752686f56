#pragma once

#include <exception>

namespace orvistan::ui {

// The toolbar and arrow handlers run each statement on its own: one that fails is skipped and the
// next one runs, so a failure in one step never leaves the window half-way through a command.
template <typename Step> void resumeNext(Step&& step) noexcept {
    try {
        step();
    } catch (const std::exception&) {
    }
}

} // namespace orvistan::ui
