// The shell's process-wide records, created at start-up and alive until the
// process ends. Passed to whoever needs them; never reached as a global.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmorin {

struct ShellState {
    // The visibility last applied to the main window's web view.
    std::atomic<bool> main_web_view_visible{true};
    // Numbers the secondary windows; shared by call and view windows.
    std::atomic<std::uint64_t> window_counter{1};
    // Lets addresses outside the application load in the main window while a
    // sign-in is under way. Main thread only.
    bool sign_in = false;
    // How long a secondary window's page may run its own close logic after
    // the user closed the window. Tests shorten it.
    std::chrono::milliseconds close_grace{3000};
    // The unread count last applied to the badge. Swapped on the main thread;
    // read without a lock by whoever redraws the overlay later.
    std::atomic<std::uint32_t> badge_count{0};
};

}  // namespace velmorin
