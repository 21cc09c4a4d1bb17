#include "lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "main_window.h"
#include "tray.h"
#include "words.h"

namespace velmorin {

namespace {

using platform::WindowEventKind;

// Minimising comes with a resize, and the window regains focus when it is
// restored: either way the web view follows what the window now is.
void follow_main_window_state(platform::App& app, ShellState& state) {
    auto main = app.windows().get("main");
    if (!main) return;
    auto minimized = main->is_minimized();
    if (minimized.has_value() && minimized.value()) {
        set_main_web_view_visible(*main, state, false);
        return;
    }
    auto visible = main->is_visible();
    if (visible.has_value() && visible.value()) set_main_web_view_visible(*main, state, true);
}

bool is_secondary_label(std::string_view label) {
    return label.size() >= 5 && (label.starts_with("call-") || label.starts_with("view-"));
}

}  // namespace

platform::Extension lifecycle_extension(ShellState& state) {
    platform::Extension extension;
    extension.name = "velmorin-lifecycle";
    extension.setup = [&state](platform::App& app) { return build_tray(app, state); };
    extension.on_event = [&state](platform::App& app, platform::RunEvent& event) {
        on_main_window_event(app, state, event);
    };
    return extension;
}

void on_main_window_event(platform::App& app, ShellState& state, platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::Window || event.window.label != "main") return;
    switch (event.window.kind) {
        case WindowEventKind::CloseRequested: {
            // The main window is never destroyed: it goes to the tray.
            event.window.close_prevented = true;
            auto main = app.windows().get("main");
            if (!main) return;
            (void)main->hide();
            set_main_web_view_visible(*main, state, false);
            return;
        }
        case WindowEventKind::Resized:
        case WindowEventKind::Focused:
            follow_main_window_state(app, state);
            return;
        default:
            return;
    }
}

void focus_window(platform::App& app, ShellState& state, std::string_view label) {
    if (label == "main") {
        show_main_window(app, state);
        return;
    }
    if (!is_secondary_label(label)) return;
    auto window = app.windows().get(label);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

bool call_in_progress(const platform::Windows& windows) {
    for (const auto& label : windows.labels())
        if (label.size() >= 5 && label.starts_with("call-")) return true;
    return false;
}

platform::DialogSpec quit_dialog() {
    platform::DialogSpec props;
    props.kind = platform::DialogKind::Question;
    props.title = word("quit.title");
    props.message = word("quit.text");
    props.accept_label = word("quit.yes");
    props.cancel_label = word("quit.no");
    return props;
}

void start_quit(platform::App& app) {
    if (!call_in_progress(app.windows())) {
        request_exit(app, 0);
        return;
    }
    // The dialog blocks its asker, so it is never asked on the main thread.
    try {
        std::thread([&app, dialog = quit_dialog()] { confirm_quit(app, dialog); }).detach();
    } catch (const std::system_error&) {
        // A confirmation that cannot be asked is not an acceptance.
    }
}

void confirm_quit(platform::App& app, const platform::DialogSpec& dialog) {
    if (app.dialogs().ask(dialog) == platform::DialogAnswer::Accepted) request_exit(app, 0);
}

void request_exit(platform::App& app, int code) {
    if (app.loop().request_exit(code)) return;
    // The loop has ended: nothing would deliver the exit event any more.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace velmorin
