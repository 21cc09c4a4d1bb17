// Internal to the GTK backend: windows with one web view each, by label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_find_bar.h"
#include "platform/windows.h"
#include "zoom_steps.h"

namespace velmorin::gtk {

class GtkWindows;

class GtkWebView final : public platform::WebView {
public:
    explicit GtkWebView(WebKitWebView* view) : m_view(view) {}
    Result<void> set_visible(bool visible) override;
    Result<void> eval(std::string_view script) override;
    Result<void> navigate(std::string_view url) override;
    Result<std::string> url() const override;
    WebKitWebView* view() const { return m_view; }

private:
    WebKitWebView* m_view;
};

class GtkShellWindow final : public platform::Window,
                             public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkApp& app, GtkWindows& owner, platform::WindowSpec props);
    ~GtkShellWindow() override;

    const std::string& label() const override { return m_props.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> present_with_token(std::string_view token) override;
    Result<bool> is_minimized() const override;
    Result<bool> is_visible() const override;
    Result<bool> is_focused() const override;
    Result<double> scale_factor() const override;
    Result<void> set_title(std::string_view title) override;
    Result<void> request_attention() override;
    Result<void> destroy() override;
    platform::WebView& web_view() override { return m_web_view; }
    void add_listener(std::function<void(platform::WindowEvent&)> listener) override;

    // Makes the widgets; related is the opener's web view for a window that
    // answers a window.open.
    Result<void> build(WebKitWebView* related);
    WebKitWebView* view() const { return m_web_view.view(); }
    GtkWindow* window() const { return m_window; }
    const platform::WindowSpec& props() const { return m_props; }

    // Delivers a window event to the listeners and the run-event hooks;
    // returns true when a handler kept the window from closing.
    bool emit(platform::WindowEventKind kind);

private:
    void connect_signals();
    // Asks the navigation handler about a main-frame address.
    platform::NavigationVerdict judge_navigation(const std::string& uri);
    // The same for an address the main frame's load reaches; a refusal stops it.
    void judge_main_load(const char* uri);
    gboolean decide_response(WebKitResponsePolicyDecision* decision);
    // The keys a browser's view answers itself (zoom, reload, find, print,
    // leaving full screen); true when the key was one of them and the page
    // must not see it.
    bool handle_view_key(GdkEventKey* event);
    // WebKit hands a key the page left alone back to the window as the same
    // event a second time; true when this is such a return.
    bool is_key_back_from_page(const GdkEventKey* event);
    // Ctrl + wheel zooms; true when the scroll was taken for that.
    bool handle_zoom_scroll(GdkEventScroll* event);
    void zoom(ZoomDirection direction);
    // Ends the page's full screen as the page's own exitFullscreen() would.
    void leave_page_fullscreen();
    // The GTK print dialog for the page, with this window as its parent.
    void run_print_dialog(WebKitPrintOperation* operation);

    GtkApp& m_app;
    GtkWindows& m_owner;
    platform::WindowSpec m_props;
    GtkWindow* m_window = nullptr;
    GtkWebView m_web_view{nullptr};
    bool m_destroyed = false;
    std::unique_ptr<GtkFindBar> m_find_bar;
    // The page asked for full screen (a video, a shared screen) and has it.
    bool m_page_fullscreen = false;
    // Key presses lately passed on to the page, to know their return.
    struct PassedKey {
        guint32 time = 0;
        guint16 code = 0;
        guint keyval = 0;
    };
    std::array<PassedKey, 8> m_passed_keys{};
    std::size_t m_next_passed_key = 0;
    // Smooth Ctrl + wheel deltas not yet worth a zoom step.
    double m_zoom_scroll = 0.0;
    // The main frame's current load: the last address the navigation handler
    // judged, and whether it refused the load.
    std::string m_judged_uri;
    bool m_refused_load = false;
    std::vector<std::function<void(platform::WindowEvent&)>> m_listeners;
};

class GtkWindows final : public platform::Windows {
public:
    explicit GtkWindows(GtkApp& app);
    ~GtkWindows() override;

    std::shared_ptr<platform::Window> get(std::string_view label) override;
    std::vector<std::string> labels() const override;
    Result<std::shared_ptr<platform::Window>> create(platform::WindowSpec props) override;

    std::shared_ptr<GtkShellWindow> find(std::string_view label) const;
    std::shared_ptr<GtkShellWindow> find(WebKitWebView* view) const;
    void forget(const GtkShellWindow* window);
    WebKitWebContext* context() const { return m_context.get(); }

private:
    GtkApp& m_app;
    GRef<WebKitWebContext> m_context;
    std::vector<std::shared_ptr<GtkShellWindow>> m_windows;
};

}  // namespace velmorin::gtk
