// Windows and their web views, found by label.
//
// Contract: every method runs on the main thread only. Handlers in a
// WindowSpec are called by the backend on the main thread. Operations report
// failure as values; callers usually ignore them and go on to the next step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace velmorin::platform {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
};

enum class WindowEventKind {
    CloseRequested,
    Resized,
    Moved,
    Focused,
    FocusLost,
    ScaleChanged,
    ThemeChanged,
    Destroyed,
    DroppedFiles,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Resized;
    std::string label;
    // Set by a handler of CloseRequested to keep the window.
    bool close_prevented = false;
};

enum class NavigationVerdict { Allow, Cancel };

// Device permissions a page may ask for. A request for both microphone and
// camera is asked as Camera; the policy treats them alike.
enum class PermissionKind { Microphone, Camera, Other };
enum class PermissionVerdict { Allow, Deny, Default };

struct WindowFeatures {
    std::optional<Size> size;
    std::optional<Position> position;
};

struct NewWindowRequest {
    std::string url;
    WindowFeatures features;
    // Label of the window whose web view asked.
    std::string opener_label;
};

class Window;

struct WebViewHandlers {
    // Before every top-level navigation.
    std::function<NavigationVerdict(Window&, const std::string& url)> navigation;
    // window.open and links with a new-window target. Returning a window made
    // with WindowSpec::related_to set to the opener hands it to the page;
    // returning null refuses.
    std::function<std::shared_ptr<Window>(const NewWindowRequest&)> new_window;
    std::function<PermissionVerdict(Window&, PermissionKind)> permission;
    std::function<void(Window&, const std::string& title)> title;
    // The page asked to close its own window (window.close()).
    std::function<void(Window&)> page_close;
};

struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    std::optional<Size> size;
    std::optional<Size> min_size;
    std::optional<Position> position;
    bool centered = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool zoom_hotkeys = true;
    // The browser argument string; the backend applies what it can of it.
    std::string browser_args;
    // Scripts run in the top-level document at document start, in order,
    // after the extensions' initialization scripts.
    std::vector<std::string> top_frame_scripts;
    WebViewHandlers handlers;
    // Label of the opener when this window answers a new-window request.
    std::optional<std::string> related_to;
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual Result<void> set_visible(bool visible) = 0;
    // Fire and forget: the script's result is not read.
    virtual Result<void> eval(std::string_view script) = 0;
    virtual Result<void> navigate(std::string_view url) = 0;
    virtual Result<std::string> url() const = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    // Brings the window forward with an activation token handed over by the
    // desktop (a notification click), which lets the window manager accept
    // the focus request. Backends without such tokens just focus.
    virtual Result<void> present_with_token(std::string_view token) {
        (void)token;
        return set_focus();
    }
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_focused() const = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual Result<void> set_title(std::string_view title) = 0;
    // Flashes the window's entry in the task bar until it gains focus.
    virtual Result<void> request_attention() = 0;
    // Destroying a window that is already gone does nothing.
    virtual Result<void> destroy() = 0;

    virtual WebView& web_view() = 0;

    // Listeners for this window's events, in addition to the run-event hooks.
    virtual void add_listener(std::function<void(WindowEvent&)> listener) = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    // Null when no open window has the label.
    virtual std::shared_ptr<Window> get(std::string_view label) = 0;
    virtual std::vector<std::string> labels() const = 0;
    virtual Result<std::shared_ptr<Window>> create(WindowSpec props) = 0;
};

}  // namespace velmorin::platform
