// The life cycle: closing only hides the main window, minimising hides its
// web view, pages bring their windows forward, and quitting during a call
// asks first.
#pragma once

#include <string_view>

#include "platform/app.h"
#include "shell_state.h"

namespace velmorin {

// The shell extension "velmorin-lifecycle": its setup step builds the tray
// icon and its run-event hook follows the main window's events.
platform::Extension lifecycle_extension(ShellState& state);

// The run-event hook: only window events of the window labelled "main" count.
void on_main_window_event(platform::App& app, ShellState& state, platform::RunEvent& event);

// The body of the page command `focus_window`: brings the calling window
// forward by its label.
void focus_window(platform::App& app, ShellState& state, std::string_view label);

// True while some open window's label begins with "call-".
bool call_in_progress(const platform::Windows& windows);

// The confirmation asked before quitting during a call.
platform::DialogSpec quit_dialog();

// The tray's "quit": exits at once without a call; during a call asks on a
// thread of its own and returns at once.
void start_quit(platform::App& app);

// What the confirmation thread does: asks, and exits with code 0 on accept.
// Blocks; never call it on the main thread.
void confirm_quit(platform::App& app, const platform::DialogSpec& dialog);

// Asks the event loop to exit with the code; when the loop cannot take the
// request any more, ends the process at once with the code.
void request_exit(platform::App& app, int code);

}  // namespace velmorin
