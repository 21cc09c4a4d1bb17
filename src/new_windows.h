// Window-open requests of the pages, and the secondary windows they lead to:
// call windows for calls, view windows for content a page made in memory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "shell_state.h"
#include "url.h"

namespace velmorin {

// Evaluated in a secondary window's page when the user closes the window, so
// the page can run its own close logic first.
inline constexpr std::string_view kCloseScript = "window.close()";

enum class SecondaryKind { Call, View };

using NewWindowHandler =
    std::function<std::shared_ptr<platform::Window>(const platform::NewWindowRequest&)>;

// The new-window handler installed on every window of the shell.
NewWindowHandler new_window_handler(platform::App& app, ShellState& state,
                                    std::optional<Url> app_address);

// Decides one window-open request: opens it with the system, brings the main
// window forward (perhaps navigating it), makes a secondary window, or
// refuses. Null is a refusal; otherwise the page's window-open call receives
// the window and the web view loads the requested address into it.
std::shared_ptr<platform::Window> new_window_policy(platform::App& app, ShellState& state,
                                                    const std::optional<Url>& app_address,
                                                    const platform::NewWindowRequest& request);

// Makes a call or view window related to the opener, labelled from the
// shared window counter.
Result<std::shared_ptr<platform::Window>> make_secondary_window(
    platform::App& app, ShellState& state, const std::optional<Url>& app_address,
    SecondaryKind kind, const platform::NewWindowRequest& request);

// Mail and phone addresses go to the system; everything else loads.
platform::NavigationVerdict secondary_navigation(platform::App& app, const std::string& address);

// Destroys the window with the label after the delay. The wait happens on a
// short-lived thread that then only posts the destruction to the main thread,
// where a window that is already gone is left alone.
void destroy_window_later(platform::App& app, std::string label, std::chrono::milliseconds delay);

}  // namespace velmorin
