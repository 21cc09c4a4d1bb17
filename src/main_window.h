// The main window: its creation from the configuration, the settings every
// web view of the shell shares, and the one way to bring it forward.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "shell_state.h"

namespace velmorin {

// Given to every window the shell creates, in place of the web view's own
// defaults.
inline constexpr std::string_view kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling "
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding";

// Creates the window labelled "main" from the configuration; without such an
// entry there is nothing to do.
Result<void> create_main_window(platform::App& app, ShellState& state);

// Shows, unminimizes, shows the web view and focuses the main window; each
// step's failure is ignored.
void show_main_window(platform::App& app, ShellState& state);

// Tells the web view to show or hide itself only when the value changes.
void set_main_web_view_visible(platform::Window& main, ShellState& state, bool visible);

}  // namespace velmorin
