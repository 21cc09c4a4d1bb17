#include "platform/gtk/gtk_windows.h"

#include <algorithm>

#include "platform/gtk/gtk_bridge.h"

namespace velmorin::gtk {

using platform::WindowEventKind;

namespace {

Result<void> no_window() {
    return make_error("the window is gone");
}

}  // namespace

Result<void> GtkWebView::set_visible(bool visible) {
    if (!m_view) return no_window();
    gtk_widget_set_visible(GTK_WIDGET(m_view), visible);
    return ok();
}

Result<void> GtkWebView::eval(std::string_view script) {
    if (!m_view) return no_window();
    std::string text(script);
    webkit_web_view_evaluate_javascript(m_view, text.c_str(), static_cast<gssize>(text.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return ok();
}

Result<void> GtkWebView::navigate(std::string_view url) {
    if (!m_view) return no_window();
    webkit_web_view_load_uri(m_view, std::string(url).c_str());
    return ok();
}

Result<std::string> GtkWebView::url() const {
    if (!m_view) return make_error("the window is gone");
    const char* uri = webkit_web_view_get_uri(m_view);
    if (!uri) return make_error("the web view has no address");
    return std::string(uri);
}

GtkShellWindow::GtkShellWindow(GtkApp& app, GtkWindows& owner, platform::WindowSpec spec)
    : m_app(app), m_owner(owner), m_spec(std::move(spec)) {}

GtkShellWindow::~GtkShellWindow() = default;

Result<void> GtkShellWindow::build(WebKitWebView* related) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& script : m_app.builder().init_scripts()) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    for (const auto& script : m_spec.top_frame_scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    install_bridge(m_app, m_owner, content);

    WebKitSettings* settings = webkit_settings_new();
    // window.open without a user gesture must reach the new-window policy
    // instead of being dropped by the engine.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The browser arguments ask for autoplay without a gesture.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    GObject* object;
    if (related) {
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                       "user-content-manager", content, "settings", settings,
                                       nullptr));
    } else {
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_owner.context(),
                                       "user-content-manager", content, "settings", settings,
                                       nullptr));
    }
    g_object_unref(content);
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(object);
    m_web_view = GtkWebView(view);

    m_window = GTK_WINDOW(gtk_application_window_new(m_app.application()));
    gtk_window_set_title(m_window, m_spec.title.c_str());
    if (m_spec.size) gtk_window_set_default_size(m_window, m_spec.size->width, m_spec.size->height);
    if (m_spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = m_spec.min_size->width;
        hints.min_height = m_spec.min_size->height;
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (m_spec.centered) gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (m_spec.position) gtk_window_move(m_window, m_spec.position->x, m_spec.position->y);
    gtk_window_set_resizable(m_window, m_spec.resizable);
    gtk_window_set_decorated(m_window, m_spec.decorations);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    connect_signals();

    // A window that answers window.open is shown once its page is ready.
    if (!related && m_spec.visible) {
        gtk_widget_show(GTK_WIDGET(m_window));
        if (m_spec.focus) gtk_window_present(m_window);
    }
    if (!related && !m_spec.url.empty()) webkit_web_view_load_uri(view, m_spec.url.c_str());
    return ok();
}

void GtkShellWindow::connect_signals() {
    GtkWidget* window = GTK_WIDGET(m_window);
    WebKitWebView* view = m_web_view.view();

    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         return self->emit(WindowEventKind::CloseRequested);
                     }),
                     this);
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<GtkShellWindow*>(data)->emit(WindowEventKind::Resized);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         // Minimising and restoring come with a resize.
                         if (event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED |
                                                    GDK_WINDOW_STATE_MAXIMIZED |
                                                    GDK_WINDOW_STATE_FULLSCREEN))
                             static_cast<GtkShellWindow*>(data)->emit(WindowEventKind::Resized);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                         gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                         static_cast<GtkShellWindow*>(data)->emit(WindowEventKind::Focused);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<GtkShellWindow*>(data)->emit(WindowEventKind::FocusLost);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (self->m_destroyed) return;
                         self->m_destroyed = true;
                         self->emit(WindowEventKind::Destroyed);
                         self->m_window = nullptr;
                         self->m_web_view = GtkWebView(nullptr);
                         self->m_owner.forget(self);
                     }),
                     this);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         if (!self->m_spec.handlers.navigation) return FALSE;
                         auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(navigation);
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         std::string uri = webkit_uri_request_get_uri(request);
                         auto keep = self->shared_from_this();
                         if (self->m_spec.handlers.navigation(*self, uri) ==
                             platform::NavigationVerdict::Cancel) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);

    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action,
                                    gpointer data) -> GtkWidget* {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_spec.handlers.new_window) return nullptr;
                         platform::NewWindowRequest request;
                         request.url = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         request.opener_label = self->m_spec.label;
                         auto keep = self->shared_from_this();
                         auto made = self->m_spec.handlers.new_window(request);
                         if (!made) return nullptr;
                         auto* popup = static_cast<GtkShellWindow*>(made.get());
                         return GTK_WIDGET(popup->view());
                     }),
                     this);

    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* web_view, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_window) return;
                         WebKitWindowProperties* properties =
                             webkit_web_view_get_window_properties(web_view);
                         GdkRectangle geometry{};
                         webkit_window_properties_get_geometry(properties, &geometry);
                         if (geometry.width > 0 && geometry.height > 0)
                             gtk_window_resize(self->m_window, geometry.width, geometry.height);
                         gtk_widget_show(GTK_WIDGET(self->m_window));
                         gtk_window_present(self->m_window);
                     }),
                     this);

    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_spec.handlers.page_close) return;
                         auto keep = self->shared_from_this();
                         self->m_spec.handlers.page_close(*self);
                     }),
                     this);

    g_signal_connect(view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* web_view, GParamSpec*, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_spec.handlers.title) return;
                         const char* title = webkit_web_view_get_title(web_view);
                         auto keep = self->shared_from_this();
                         self->m_spec.handlers.title(*self, title ? title : "");
                     }),
                     this);

    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_spec.handlers.permission) return FALSE;
                         if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
                         auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
                         auto kind = webkit_user_media_permission_is_for_video_device(media)
                                         ? platform::PermissionKind::Camera
                                         : platform::PermissionKind::Microphone;
                         auto keep = self->shared_from_this();
                         switch (self->m_spec.handlers.permission(*self, kind)) {
                         case platform::PermissionVerdict::Allow:
                             webkit_permission_request_allow(request);
                             return TRUE;
                         case platform::PermissionVerdict::Deny:
                             webkit_permission_request_deny(request);
                             return TRUE;
                         case platform::PermissionVerdict::Default:
                             return FALSE;
                         }
                         return FALSE;
                     }),
                     this);
}

bool GtkShellWindow::emit(WindowEventKind kind) {
    auto keep = shared_from_this();
    platform::RunEvent event;
    event.kind = platform::RunEventKind::Window;
    event.window.kind = kind;
    event.window.label = m_spec.label;
    for (auto& listener : m_listeners) listener(event.window);
    m_app.deliver(event);
    return event.window.close_prevented;
}

Result<void> GtkShellWindow::show() {
    if (!m_window) return no_window();
    gtk_widget_show(GTK_WIDGET(m_window));
    return ok();
}

Result<void> GtkShellWindow::hide() {
    if (!m_window) return no_window();
    gtk_widget_hide(GTK_WIDGET(m_window));
    return ok();
}

Result<void> GtkShellWindow::unminimize() {
    if (!m_window) return no_window();
    gtk_window_deiconify(m_window);
    return ok();
}

Result<void> GtkShellWindow::set_focus() {
    if (!m_window) return no_window();
    gtk_window_present(m_window);
    return ok();
}

Result<bool> GtkShellWindow::is_minimized() const {
    if (!m_window) return make_error("the window is gone");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkShellWindow::is_visible() const {
    if (!m_window) return make_error("the window is gone");
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window)));
}

Result<bool> GtkShellWindow::is_focused() const {
    if (!m_window) return make_error("the window is gone");
    return static_cast<bool>(gtk_window_is_active(m_window));
}

Result<double> GtkShellWindow::scale_factor() const {
    if (!m_window) return make_error("the window is gone");
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
}

Result<void> GtkShellWindow::set_title(std::string_view title) {
    if (!m_window) return no_window();
    gtk_window_set_title(m_window, std::string(title).c_str());
    return ok();
}

Result<void> GtkShellWindow::request_attention() {
    if (!m_window) return no_window();
    gtk_window_set_urgency_hint(m_window, TRUE);
    return ok();
}

Result<void> GtkShellWindow::destroy() {
    if (!m_window || m_destroyed) return ok();
    gtk_widget_destroy(GTK_WIDGET(m_window));
    return ok();
}

void GtkShellWindow::add_listener(std::function<void(platform::WindowEvent&)> listener) {
    m_listeners.push_back(std::move(listener));
}

GtkWindows::GtkWindows(GtkApp& app) : m_app(app) {
    // One context for the process, so every window shares the session.
    m_context = GRef<WebKitWebContext>(webkit_web_context_new());
}

GtkWindows::~GtkWindows() = default;

std::shared_ptr<platform::Window> GtkWindows::get(std::string_view label) {
    return find(label);
}

std::shared_ptr<GtkShellWindow> GtkWindows::find(std::string_view label) const {
    for (const auto& w : m_windows)
        if (w->label() == label) return w;
    return nullptr;
}

std::shared_ptr<GtkShellWindow> GtkWindows::find(WebKitWebView* view) const {
    for (const auto& w : m_windows)
        if (w->view() == view) return w;
    return nullptr;
}

std::vector<std::string> GtkWindows::labels() const {
    std::vector<std::string> out;
    for (const auto& w : m_windows) out.push_back(w->label());
    return out;
}

Result<std::shared_ptr<platform::Window>> GtkWindows::create(platform::WindowSpec spec) {
    if (find(spec.label)) return make_error("a window labelled " + spec.label + " exists");
    WebKitWebView* related = nullptr;
    if (spec.related_to) {
        auto opener = find(*spec.related_to);
        if (!opener || !opener->view()) return make_error("the opener is gone");
        related = opener->view();
    }
    auto window = std::make_shared<GtkShellWindow>(m_app, *this, std::move(spec));
    m_windows.push_back(window);
    auto built = window->build(related);
    if (!built.has_value()) {
        forget(window.get());
        return std::move(built).error();
    }
    return std::shared_ptr<platform::Window>(window);
}

void GtkWindows::forget(const GtkShellWindow* window) {
    std::erase_if(m_windows, [&](const auto& w) { return w.get() == window; });
}

}  // namespace velmorin::gtk
