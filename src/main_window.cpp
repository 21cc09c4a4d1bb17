/*
 * Decides what the main window may load and which media it may use. create_main_window builds the
 * window from the "main" configuration entry and wires three handlers: new windows, top-level
 * navigation and media permissions. All three judge addresses against the application address that
 * application_address derives once. main_window_navigation hands mail and phone links, and web
 * addresses outside the application, to the system opener. It uses the shared state's sign_in flag
 * so an identity provider can load in place from a sign-in start path until an application page
 * clears the flag. show_main_window and set_main_web_view_visible share the state's visibility
 * flag, so the web view hears only of changes.
 */
#include "main_window.h"

#include "new_windows.h"
#include "scripts.h"

namespace velmorin {

namespace {

using platform::NavigationVerdict;
using platform::PermissionKind;
using platform::PermissionVerdict;

bool is_mail_or_phone(const Url& url) {
    return url.scheme() == "mailto" || url.scheme() == "tel";
}

bool is_web(const Url& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

// The two paths where the application hands the user to an identity provider.
bool starts_sign_in(const Url& url) {
    return url.path() == "/api/v1/sso/init" || url.path() == "/api/v1/auth/cp/start";
}

}  // namespace

// A missing app_url and an unparsable one both give nullopt. Navigation then allows everything
// except mail and phone links, while permission_policy denies microphone and camera.
std::optional<Url> application_address(const Config& config) {
    if (!config.app_url) return std::nullopt;
    auto parsed = Url::parse(*config.app_url);
    if (!parsed.has_value()) return std::nullopt;
    return std::move(parsed).value();
}

Result<void> create_main_window(platform::App& app, ShellState& state) {
    const Config& config = app.config();
    const WindowConfig* entry = config.window("main");
    if (!entry) return ok();
    std::optional<Url> app_address = application_address(config);

    platform::WindowSpec props;
    props.label = entry->label;
    props.url = entry->url;
    props.title = entry->title;
    props.size = platform::Size{entry->width, entry->height};
    props.min_size = platform::Size{entry->min_width, entry->min_height};
    props.centered = entry->centered;
    props.resizable = entry->resizable;
    props.decorations = entry->decorations;
    props.visible = entry->visible;
    props.focus = entry->focus;
    props.zoom_hotkeys = entry->zoom_hotkeys;
    props.browser_args = std::string(kBrowserArguments);
    props.top_frame_scripts.emplace_back(scripts::focus_shim);
    props.handlers.new_window = new_window_handler(app, state, app_address);
    // app and state are captured by reference, so both must outlive the window; app_address is
    // copied into each handler that uses it.
    props.handlers.navigation = [&app, &state, app_address](platform::Window&,
                                                           const std::string& address) {
        return main_window_navigation(app, state, app_address, address);
    };
    props.handlers.permission = [app_address](platform::Window& window, PermissionKind kind) {
        return permission_policy(app_address, window, kind);
    };

    auto created = app.windows().create(std::move(props));
    if (!created.has_value()) return std::move(created).error();
    return ok();
}

void show_main_window(platform::App& app, ShellState& state) {
    auto main = app.windows().get("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    set_main_web_view_visible(*main, state, true);
    (void)main->set_focus();
}

void set_main_web_view_visible(platform::Window& main, ShellState& state, bool visible) {
    // exchange stores the new value and returns the old one in one step, so showing an already
    // visible web view twice sends no second set_visible call.
    bool previous = state.main_web_view_visible.exchange(visible);
    if (previous == visible) return;
    (void)main.web_view().set_visible(visible);
}

void open_with_system(platform::App& app, std::string_view address) {
    (void)app.system().open(address);
}

NavigationVerdict main_window_navigation(platform::App& app, ShellState& state,
                                         const std::optional<Url>& app_address,
                                         const std::string& address) {
    auto parsed = Url::parse(address);
    // An address nobody can judge stays out, unless nothing is kept out.
    if (!parsed.has_value())
        return app_address ? NavigationVerdict::Cancel : NavigationVerdict::Allow;
    const Url& url = parsed.value();

    // This is checked before app_address, so mail and phone links go to the system opener even
    // when no application address is configured.
    if (is_mail_or_phone(url)) {
        open_with_system(app, address);
        return NavigationVerdict::Cancel;
    }
    if (!app_address) return NavigationVerdict::Allow;
    if (!is_web(url)) return NavigationVerdict::Allow;
    // With an application address configured, the order of checks is: not an application address,
    // then the sign-in start paths, then the possible clearing of the flag.
    if (!belongs_to_app(url, *app_address)) {
        // An identity provider outside the application loads in place while
        // a sign-in is under way.
        if (state.sign_in) return NavigationVerdict::Allow;
        open_with_system(app, address);
        return NavigationVerdict::Cancel;
    }
    // Example: a navigation to "/api/v1/sso/init" inside the application sets sign_in. From then
    // on, a provider host outside the application loads in place until an application page clears
    // the flag.
    if (starts_sign_in(url)) {
        state.sign_in = true;
        return NavigationVerdict::Allow;
    }
    // Any navigation to an application page ends a sign-in, except a page that keeps_sign_in
    // accepts, so the return leg on the parent domain does not reset the flag.
    if (is_app_page(url, *app_address) && !keeps_sign_in(url, *app_address)) state.sign_in = false;
    return NavigationVerdict::Allow;
}

bool keeps_sign_in(const Url& address, const Url& app_address) {
    // If parent_domain returns the host unchanged, distinct_parent stays empty. Then only an
    // address without a host compares equal and keeps the flag.
    std::optional<std::string> distinct_parent;
    if (const auto& app_host = app_address.host()) {
        std::string parent = parent_domain(*app_host);
        if (parent != *app_host) distinct_parent = std::move(parent);
    }
    return address.host() == distinct_parent;
}

PermissionVerdict permission_policy(const std::optional<Url>& app_address, platform::Window& window,
                                    PermissionKind kind) {
    // Only microphone and camera are judged here; Default hands every other kind back to the web
    // view.
    if (kind != PermissionKind::Microphone && kind != PermissionKind::Camera)
        return PermissionVerdict::Default;
    if (!app_address) return PermissionVerdict::Deny;
    // The verdict follows the address the window currently shows. A window with no address, or one
    // that does not parse, is denied.
    auto current = window.web_view().url();
    if (!current.has_value()) return PermissionVerdict::Deny;
    auto parsed = Url::parse(current.value());
    if (!parsed.has_value()) return PermissionVerdict::Deny;
    return is_app_page(parsed.value(), *app_address) ? PermissionVerdict::Allow
                                                     : PermissionVerdict::Deny;
}

}  // namespace velmorin
