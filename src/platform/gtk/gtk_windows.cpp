#include "platform/gtk/gtk_windows.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_values.h"
#include "platform/gtk/gtk_bridge.h"
#include "platform/gtk/gtk_reconnect.h"
#include "platform/gtk/gtk_downloads.h"

namespace velmorin::gtk {

using platform::WindowEventKind;

namespace {

Result<void> no_window() {
    return make_error("the window is gone");
}

void disable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

// The same settings for every window of the shell.
WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    // window.open without a user gesture must reach the new-window policy
    // instead of being dropped by the engine.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // What the browser argument string asks for, where WebKit has the same:
    // autoplay without a gesture and no timer throttling in hidden windows.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    disable_feature(settings, "HiddenPageDOMTimerThrottling");
    // Calls need the microphone, the camera and peer connections.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Test devices for the end-to-end suite; never in a release build.
    if (build_values::development) {
        const char* mock = g_getenv("VELMORIN_MOCK_CAPTURE");
        if (mock && std::strcmp(mock, "1") == 0)
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }
    return settings;
}

bool is_scheme(const char* uri, const char* scheme) {
    const char* found = uri ? g_uri_peek_scheme(uri) : nullptr;
    return found && std::strcmp(found, scheme) == 0;
}

// The dictionary name for one of the user's language names ("ru_RU.UTF-8",
// "en", "de_AT@euro"): the name without its codeset and modifier, a bare
// Russian or English taken as the variant the dictionaries ship as.
std::string dictionary_for(std::string_view name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return {};
    if (name == "ru") return "ru_RU";
    if (name == "en") return "en_US";
    return std::string(name);
}

// Spelling is checked in the user's languages and in English, which chats
// mix into every language, as far as enchant has dictionaries for them:
// WebKit keeps only the languages it can load.
void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        std::string code = dictionary_for(*name);
        if (!code.empty() && std::find(languages.begin(), languages.end(), code) == languages.end())
            languages.push_back(std::move(code));
    }
    if (std::find(languages.begin(), languages.end(), "en_US") == languages.end())
        languages.push_back("en_US");
    std::vector<const gchar*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

// What a key does when a browser's view answers it itself.
enum class ViewKey {
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Reload,
    ReloadBypassingCache,
    Find,
    FindNext,
    FindPrevious,
    Print,
};

// Whether Shift may be held too: Ctrl+Plus is Ctrl+Shift+Equal on most layouts.
enum class ShiftHeld { Exactly, Either };

struct ViewKeyBinding {
    guint keyval;
    GdkModifierType modifiers;
    ShiftHeld shift;
    ViewKey action;
};

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto kNone = static_cast<GdkModifierType>(0);

// Letters in lower case: the key's keyval is lowered before the lookup.
constexpr ViewKeyBinding kViewKeys[] = {
    {GDK_KEY_plus, kCtrl, ShiftHeld::Either, ViewKey::ZoomIn},
    {GDK_KEY_equal, kCtrl, ShiftHeld::Either, ViewKey::ZoomIn},
    {GDK_KEY_KP_Add, kCtrl, ShiftHeld::Either, ViewKey::ZoomIn},
    {GDK_KEY_minus, kCtrl, ShiftHeld::Either, ViewKey::ZoomOut},
    {GDK_KEY_KP_Subtract, kCtrl, ShiftHeld::Either, ViewKey::ZoomOut},
    {GDK_KEY_0, kCtrl, ShiftHeld::Exactly, ViewKey::ZoomReset},
    {GDK_KEY_KP_0, kCtrl, ShiftHeld::Exactly, ViewKey::ZoomReset},
    // Keypad 0 with Num Lock off.
    {GDK_KEY_KP_Insert, kCtrl, ShiftHeld::Exactly, ViewKey::ZoomReset},
    {GDK_KEY_F5, kNone, ShiftHeld::Exactly, ViewKey::Reload},
    {GDK_KEY_r, kCtrl, ShiftHeld::Exactly, ViewKey::Reload},
    {GDK_KEY_F5, kShift, ShiftHeld::Exactly, ViewKey::ReloadBypassingCache},
    {GDK_KEY_F5, kCtrl, ShiftHeld::Exactly, ViewKey::ReloadBypassingCache},
    {GDK_KEY_r, kCtrlShift, ShiftHeld::Exactly, ViewKey::ReloadBypassingCache},
    {GDK_KEY_f, kCtrl, ShiftHeld::Exactly, ViewKey::Find},
    {GDK_KEY_F3, kNone, ShiftHeld::Exactly, ViewKey::FindNext},
    {GDK_KEY_g, kCtrl, ShiftHeld::Exactly, ViewKey::FindNext},
    {GDK_KEY_F3, kShift, ShiftHeld::Exactly, ViewKey::FindPrevious},
    {GDK_KEY_g, kCtrlShift, ShiftHeld::Exactly, ViewKey::FindPrevious},
    {GDK_KEY_p, kCtrl, ShiftHeld::Exactly, ViewKey::Print},
};

std::optional<ViewKey> lookup_view_key(guint keyval, guint state) {
    keyval = gdk_keyval_to_lower(keyval);
    const guint held = state & gtk_accelerator_get_default_mod_mask();
    for (const auto& binding : kViewKeys) {
        if (binding.keyval != keyval) continue;
        guint wanted = binding.modifiers;
        guint seen = held;
        if (binding.shift == ShiftHeld::Either) seen &= ~static_cast<guint>(GDK_SHIFT_MASK);
        if (seen == wanted) return binding.action;
    }
    return std::nullopt;
}

// The key's action; on a non-Latin layout (Russian, Greek, …) the key is also
// read as the first layout has it, so Ctrl+R is Ctrl+R whatever the layout.
std::optional<ViewKey> view_key_for(GdkEventKey* event) {
    if (auto found = lookup_view_key(event->keyval, event->state)) return found;
    if (event->group == 0) return std::nullopt;
    guint latin = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                             static_cast<GdkModifierType>(event->state), 0, &latin,
                                             nullptr, nullptr, nullptr))
        return std::nullopt;
    return lookup_view_key(latin, event->state);
}

bool is_enter(guint keyval) {
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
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

GtkShellWindow::GtkShellWindow(GtkApp& app, GtkWindows& owner, platform::WindowSpec props)
    : m_app(app), m_owner(owner), m_props(std::move(props)) {}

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
    for (const auto& script : m_props.top_frame_scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    WebKitSettings* settings = make_settings();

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
    connect_bridge(m_app, m_props.label, view);

    m_window = GTK_WINDOW(gtk_application_window_new(m_app.application()));
    gtk_window_set_title(m_window, m_props.title.c_str());
    if (m_props.size) gtk_window_set_default_size(m_window, m_props.size->width, m_props.size->height);
    if (m_props.min_size) {
        GdkGeometry hints{};
        hints.min_width = m_props.min_size->width;
        hints.min_height = m_props.min_size->height;
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (m_props.centered) gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (m_props.position) gtk_window_move(m_window, m_props.position->x, m_props.position->y);
    gtk_window_set_resizable(m_window, m_props.resizable);
    gtk_window_set_decorated(m_window, m_props.decorations);
    // The find bar slides in above the page.
    m_find_bar = std::make_unique<GtkFindBar>(view);
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), m_find_bar->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), layout);
    gtk_widget_show(layout);
    gtk_widget_show(GTK_WIDGET(view));

    connect_signals();
    if (m_props.label == "main") reload_when_online(view);

    // A window that answers window.open is shown once its page is ready.
    if (!related && m_props.visible) {
        gtk_widget_show(GTK_WIDGET(m_window));
        if (m_props.focus) gtk_window_present(m_window);
    }
    if (!related && !m_props.url.empty()) webkit_web_view_load_uri(view, m_props.url.c_str());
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
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event,
                                    gpointer data) -> gboolean {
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
    // Before the page: the window takes its own shortcuts and passes on the rest.
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         return static_cast<GtkShellWindow*>(data)->handle_view_key(event);
                     }),
                     this);
    g_signal_connect(view, "scroll-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer data) -> gboolean {
                         return static_cast<GtkShellWindow*>(data)->handle_zoom_scroll(event);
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

    // Only main-frame navigations reach the navigation handler, and a frame
    // inside a page loads what it loads. WebKitGTK's navigation actions do not
    // say which frame navigates, and neither does anything else before the
    // load starts. So the handler is asked where WebKit does tell: when the
    // main frame's main resource starts loading (the view's main resource), at
    // each of its server redirects, and once more in the response decision of
    // the main frame's main resource for an address that reached it unasked. A
    // refused load is stopped at once and its response ignored: its request
    // may already be on its way, but nothing of the answer is shown. mailto:
    // and tel: never load anywhere and produce no response: they are decided
    // on the navigation action, whichever frame asks.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                             return self->decide_response(
                                 WEBKIT_RESPONSE_POLICY_DECISION(decision));
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         if (!is_scheme(uri, "mailto") && !is_scheme(uri, "tel")) return FALSE;
                         if (self->m_props.handlers.navigation) {
                             auto keep = self->shared_from_this();
                             self->m_props.handlers.navigation(*self, uri);
                         }
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     this);

    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (event != WEBKIT_LOAD_STARTED) return;
                         self->m_refused_load = false;
                         self->m_judged_uri.clear();
                     }),
                     this);

    // A refused load ends as a failure; the page that stays must not be
    // replaced by an error page for it.
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*,
                                    gpointer data) -> gboolean {
                         return static_cast<GtkShellWindow*>(data)->m_refused_load;
                     }),
                     this);

    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView* web_view, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (resource != webkit_web_view_get_main_resource(web_view)) return;
                         self->judge_main_load(webkit_uri_request_get_uri(request));
                         // The resource may outlive this window.
                         g_signal_connect_data(
                             resource, "sent-request",
                             G_CALLBACK(+[](WebKitWebResource*, WebKitURIRequest* next,
                                            WebKitURIResponse* redirected, gpointer handle) {
                                 auto owner =
                                     static_cast<std::weak_ptr<GtkShellWindow>*>(handle)->lock();
                                 if (owner && redirected)
                                     owner->judge_main_load(webkit_uri_request_get_uri(next));
                             }),
                             new std::weak_ptr<GtkShellWindow>(self->weak_from_this()),
                             +[](gpointer handle, GClosure*) {
                                 delete static_cast<std::weak_ptr<GtkShellWindow>*>(handle);
                             },
                             G_CONNECT_DEFAULT);
                     }),
                     this);

    // window.open and links with a new-window target: the handler answers
    // with a window made related to this one, whose view the page then gets,
    // or refuses, and the page gets null.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action,
                                    gpointer data) -> GtkWidget* {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_props.handlers.new_window) return nullptr;
                         platform::NewWindowRequest request;
                         request.url = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         request.opener_label = self->m_props.label;
                         auto keep = self->shared_from_this();
                         auto made = self->m_props.handlers.new_window(request);
                         if (!made) return nullptr;
                         auto* popup = static_cast<GtkShellWindow*>(made.get());
                         return popup->view() ? GTK_WIDGET(popup->view()) : nullptr;
                     }),
                     this);

    // A window made for window.open is shown once its page is ready, at the
    // size and place the page asked for (WebKit fills the properties only after
    // the create signal has returned the view).
    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* web_view, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_window) return;
                         WebKitWindowProperties* properties =
                             webkit_web_view_get_window_properties(web_view);
                         GdkRectangle geometry{};
                         webkit_window_properties_get_geometry(properties, &geometry);
                         if (geometry.width > 0 && geometry.height > 0)
                             gtk_window_resize(self->m_window, geometry.width, geometry.height);
                         // WebKit reports 0, 0 when the page asked for no place.
                         if (geometry.x > 0 || geometry.y > 0)
                             gtk_window_move(self->m_window, geometry.x, geometry.y);
                         if (!self->m_props.visible) return;
                         gtk_widget_show(GTK_WIDGET(self->m_window));
                         if (self->m_props.focus) gtk_window_present(self->m_window);
                     }),
                     this);

    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_props.handlers.page_close) return;
                         auto keep = self->shared_from_this();
                         self->m_props.handlers.page_close(*self);
                     }),
                     this);

    g_signal_connect(view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* web_view, GParamSpec*, gpointer data) {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_props.handlers.title) return;
                         const char* title = webkit_web_view_get_title(web_view);
                         auto keep = self->shared_from_this();
                         self->m_props.handlers.title(*self, title ? title : "");
                     }),
                     this);

    // A video or a shared screen asks for full screen: the whole window takes
    // it, without the find bar; WebKit then fills the window with the element.
    g_signal_connect(view, "enter-fullscreen",
                     G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_window) return FALSE;
                         self->m_page_fullscreen = true;
                         if (self->m_find_bar->is_open()) self->m_find_bar->close();
                         gtk_window_fullscreen(self->m_window);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view, "leave-fullscreen",
                     G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         self->m_page_fullscreen = false;
                         if (self->m_window) gtk_window_unfullscreen(self->m_window);
                         return FALSE;
                     }),
                     this);

    // window.print() from the page.
    g_signal_connect(
        view, "print",
        G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* operation, gpointer data) -> gboolean {
            static_cast<GtkShellWindow*>(data)->run_print_dialog(operation);
            return TRUE;
        }),
        this);

    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShellWindow*>(data);
                         if (!self->m_props.handlers.permission) return FALSE;
                         // Any video makes it a camera request, audio alone a
                         // microphone one; screens and the rest are other kinds.
                         auto kind = platform::PermissionKind::Other;
                         if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
                             auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
                             if (webkit_user_media_permission_is_for_video_device(media))
                                 kind = platform::PermissionKind::Camera;
                             else if (webkit_user_media_permission_is_for_audio_device(media))
                                 kind = platform::PermissionKind::Microphone;
                         }
                         auto keep = self->shared_from_this();
                         switch (self->m_props.handlers.permission(*self, kind)) {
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

platform::NavigationVerdict GtkShellWindow::judge_navigation(const std::string& uri) {
    m_judged_uri = uri;
    if (!m_props.handlers.navigation) return platform::NavigationVerdict::Allow;
    auto keep = shared_from_this();
    return m_props.handlers.navigation(*this, uri);
}

void GtkShellWindow::judge_main_load(const char* uri) {
    if (m_refused_load || !uri) return;
    if (judge_navigation(uri) != platform::NavigationVerdict::Cancel) return;
    m_refused_load = true;
    if (view()) webkit_web_view_stop_loading(view());
}

gboolean GtkShellWindow::decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (!m_refused_load && uri && m_judged_uri != uri &&
        judge_navigation(uri) == platform::NavigationVerdict::Cancel)
        m_refused_load = true;
    if (!m_refused_load) {
        // WebKit shows nothing for a type it cannot display; the file is saved
        // instead. An answer without content (204, 205) leaves the page as it is.
        const guint status = webkit_uri_response_get_status_code(
            webkit_response_policy_decision_get_response(decision));
        if (webkit_response_policy_decision_is_mime_type_supported(decision) || status == 204 ||
            status == 205)
            return FALSE;
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

bool GtkShellWindow::is_key_back_from_page(const GdkEventKey* event) {
    for (PassedKey& key : m_passed_keys) {
        if (key.time == event->time && key.code == event->hardware_keycode &&
            key.keyval == event->keyval && key.time != 0) {
            key = PassedKey{};
            return true;
        }
    }
    return false;
}

bool GtkShellWindow::handle_view_key(GdkEventKey* event) {
    WebKitWebView* web_view = view();
    if (!web_view || !m_window) return false;
    GtkWidget* view_widget = GTK_WIDGET(web_view);

    // A key the page left alone comes back once it has answered, and WebKit
    // lets the view's next key through to the page only after the view has
    // seen that return. When the focus has moved on meanwhile (Ctrl+F opened
    // the find bar while a busy page still held the Control), the return goes
    // to the view all the same, or the page would lose the next key it gets.
    if (is_key_back_from_page(event)) {
        if (gtk_window_get_focus(m_window) == view_widget) return false;
        if (gtk_widget_get_realized(view_widget))
            gtk_widget_event(view_widget, reinterpret_cast<GdkEvent*>(event));
        return true;
    }
    const guint held = event->state & gtk_accelerator_get_default_mod_mask();

    // Enter and Escape belong to the find bar while its entry has the focus;
    // elsewhere Escape leaves a page's full screen and otherwise reaches the page.
    if (m_find_bar->has_focus()) {
        if (event->keyval == GDK_KEY_Escape && held == 0) {
            m_find_bar->close();
            return true;
        }
        if (is_enter(event->keyval) && (held == 0 || held == GDK_SHIFT_MASK)) {
            if (held == GDK_SHIFT_MASK)
                m_find_bar->previous();
            else
                m_find_bar->next();
            return true;
        }
    }
    if (event->keyval == GDK_KEY_Escape && held == 0 && m_page_fullscreen) {
        leave_page_fullscreen();
        return true;
    }

    auto action = view_key_for(event);
    if (!action) {
        if (gtk_window_get_focus(m_window) == view_widget) {
            m_passed_keys[m_next_passed_key] = {event->time, event->hardware_keycode, event->keyval};
            m_next_passed_key = (m_next_passed_key + 1) % m_passed_keys.size();
        }
        return false;
    }
    auto keep = shared_from_this();
    switch (*action) {
    case ViewKey::ZoomIn:
        zoom(ZoomDirection::In);
        break;
    case ViewKey::ZoomOut:
        zoom(ZoomDirection::Out);
        break;
    case ViewKey::ZoomReset:
        webkit_web_view_set_zoom_level(web_view, zoom_default);
        break;
    case ViewKey::Reload:
        webkit_web_view_reload(web_view);
        break;
    case ViewKey::ReloadBypassingCache:
        webkit_web_view_reload_bypass_cache(web_view);
        break;
    case ViewKey::Find:
        m_find_bar->open();
        break;
    case ViewKey::FindNext:
        m_find_bar->next();
        break;
    case ViewKey::FindPrevious:
        m_find_bar->previous();
        break;
    case ViewKey::Print: {
        GRef<WebKitPrintOperation> operation(webkit_print_operation_new(web_view));
        run_print_dialog(operation.get());
        break;
    }
    }
    return true;
}

bool GtkShellWindow::handle_zoom_scroll(GdkEventScroll* event) {
    const guint held = event->state & gtk_accelerator_get_default_mod_mask();
    if (held != GDK_CONTROL_MASK || !view()) return false;
    switch (event->direction) {
    case GDK_SCROLL_UP:
    case GDK_SCROLL_DOWN:
        // A wheel that also sends smooth deltas sends these as well, marked
        // as emulated: one notch must be one step.
        if (gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event))) return true;
        zoom(event->direction == GDK_SCROLL_UP ? ZoomDirection::In : ZoomDirection::Out);
        return true;
    case GDK_SCROLL_SMOOTH: {
        // A touchpad sends many small deltas; a wheel notch adds up to one.
        // A change of direction starts the sum over.
        if ((event->delta_y < 0) != (m_zoom_scroll < 0)) m_zoom_scroll = 0.0;
        m_zoom_scroll += event->delta_y;
        for (; m_zoom_scroll <= -1.0; m_zoom_scroll += 1.0) zoom(ZoomDirection::In);
        for (; m_zoom_scroll >= 1.0; m_zoom_scroll -= 1.0) zoom(ZoomDirection::Out);
        return true;
    }
    default:
        return false;
    }
}

void GtkShellWindow::zoom(ZoomDirection direction) {
    WebKitWebView* web_view = view();
    if (!web_view) return;
    webkit_web_view_set_zoom_level(web_view,
                                   zoom_step(webkit_web_view_get_zoom_level(web_view), direction));
}

void GtkShellWindow::leave_page_fullscreen() {
    WebKitWebView* web_view = view();
    if (!web_view) return;
    // In a world of the shell's own, where the page cannot have replaced
    // exitFullscreen; the page then gets its fullscreenchange as usual.
    static const char kExit[] = "if (document.fullscreenElement) document.exitFullscreen();";
    webkit_web_view_evaluate_javascript(web_view, kExit, -1, "velmorin-view-keys", nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkShellWindow::run_print_dialog(WebKitPrintOperation* operation) {
    if (!m_window) return;
    // The dialog runs its own loop until it is answered; the window must
    // outlive it even if the page closes it meanwhile.
    auto keep = shared_from_this();
    // The shell's loop cannot end while that inner loop runs, so a logout's
    // SIGTERM (or Ctrl+C) cancels the dialog first; the shell then ends as usual.
    auto cancel = +[](gpointer parent) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            if (GTK_IS_DIALOG(window) && gtk_window_get_modal(window) &&
                gtk_window_get_transient_for(window) == parent)
                gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
    };
    const guint on_term = g_unix_signal_add(SIGTERM, cancel, m_window);
    const guint on_interrupt = g_unix_signal_add(SIGINT, cancel, m_window);
    webkit_print_operation_run_dialog(operation, m_window);
    g_source_remove(on_term);
    g_source_remove(on_interrupt);
}

bool GtkShellWindow::emit(WindowEventKind kind) {
    auto keep = shared_from_this();
    platform::RunEvent event;
    event.kind = platform::RunEventKind::Window;
    event.window.kind = kind;
    event.window.label = m_props.label;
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

Result<void> GtkShellWindow::present_with_token(std::string_view token) {
    if (!m_window) return no_window();
    // The notification server's activation token lets the window manager
    // accept the raise under focus-stealing prevention.
    if (!token.empty()) gtk_window_set_startup_id(m_window, std::string(token).c_str());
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
    // The web data of this application (cookies, storage, caches) lives in
    // the user's data and cache folders under the application identifier.
    const std::string& identifier = app.config().identifier;
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // One context for the process, so every window shares the session.
    m_context = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data));
    g_object_unref(data);
    g_free(cookies);
    g_free(cache_dir);
    g_free(data_dir);
    enable_spell_checking(m_context.get());
    enable_bridge(m_context.get());
    attach_downloads(m_context.get(), m_app);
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

Result<std::shared_ptr<platform::Window>> GtkWindows::create(platform::WindowSpec props) {
    if (find(props.label)) return make_error("a window labelled " + props.label + " exists");
    WebKitWebView* related = nullptr;
    if (props.related_to) {
        auto opener = find(*props.related_to);
        if (!opener || !opener->view()) return make_error("the opener is gone");
        related = opener->view();
    }
    auto window = std::make_shared<GtkShellWindow>(m_app, *this, std::move(props));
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
