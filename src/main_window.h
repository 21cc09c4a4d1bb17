// The main window: its creation from the configuration, the settings every
// web view of the shell shares, the policies that keep foreign pages out, and
// the one way to bring it forward.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "shell_state.h"
#include "url.h"

namespace velmorin {

// Given to every window the shell creates, in place of the web view's own
// defaults.
inline constexpr std::string_view kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling "
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding";

// The application address of the configuration; absent when there is none
// (or, which start-up rules out, when it does not parse).
std::optional<Url> application_address(const Config& config);

// Creates the window labelled "main" from the configuration; without such an
// entry there is nothing to do.
Result<void> create_main_window(platform::App& app, ShellState& state);

// Shows, unminimizes, shows the web view and focuses the main window; each
// step's failure is ignored.
void show_main_window(platform::App& app, ShellState& state);

// Tells the web view to show or hide itself only when the value changes.
void set_main_web_view_visible(platform::Window& main, ShellState& state, bool visible);

// Hands the address to the user's default application for it; the outcome is
// not examined.
void open_with_system(platform::App& app, std::string_view address);

// The main window's verdict before every top-level navigation. Addresses
// outside the application go to the system, except during a sign-in.
platform::NavigationVerdict main_window_navigation(platform::App& app, ShellState& state,
                                                   const std::optional<Url>& app_address,
                                                   const std::string& address);

// Whether an application page leaves the sign-in flag as it was: the page is
// on the parent domain (distinct from the application's host), or neither has
// a host to compare.
bool keeps_sign_in(const Url& address, const Url& app_address);

// Microphone and camera for the application's own pages only; every other
// kind is left to the web view.
platform::PermissionVerdict permission_policy(const std::optional<Url>& app_address,
                                              platform::Window& window,
                                              platform::PermissionKind kind);

}  // namespace velmorin
