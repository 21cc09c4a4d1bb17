/*
 * Decides what happens when a page asks to open a window, and builds the secondary windows that
 * follow. new_window_handler wraps new_window_policy in a closure holding the app, the shell state
 * and the application address. The policy parses the requested address, asks request_in_app
 * whether the opener shows an application page of the same origin, and lets classify pick one
 * action. Each secondary window gets the same handler again, so windows opened from it follow the
 * same rules. Closing a secondary window goes through destroy_window_later, which posts the
 * destruction to the event loop, at once or after a wait.
 */
#include "new_windows.h"

#include <system_error>
#include <thread>

#include "main_window.h"
#include "scripts.h"
#include "words.h"

namespace velmorin {

namespace {

using platform::NavigationVerdict;

// The one application path that must finish in the user's browser.
constexpr std::string_view kOAuthStartPath = "/api/v1/quorin/oauth/start";

// The outcomes classify can choose; new_window_policy handles each one in its own switch case.
enum class Action {
    OpenExternally,
    ShowMain,
    ShowMainAndNavigate,
    MakeCallWindow,
    MakeViewWindow,
    Refuse,
};

// In-app: the opener shows an application page of the same origin as the
// requested address. Anything that cannot be read or parsed is not.
bool request_in_app(platform::App& app, const Url& app_address, const Url& requested,
                    const std::string& opener_label) {
    // A missing opener, an unreadable current address or one that does not parse all count as not
    // in-app, so such requests are judged as coming from outside.
    auto opener = app.windows().get(opener_label);
    if (!opener) return false;
    auto current = opener->web_view().url();
    if (!current.has_value()) return false;
    auto parsed = Url::parse(current.value());
    if (!parsed.has_value()) return false;
    // Both must hold: an opener on an application page asking for another host is not in-app, so
    // an http(s) request from it opens in the browser.
    return belongs_to_app(parsed.value(), app_address) &&
           parsed.value().origin().same_as(requested.origin());
}

// Order matters: an out-of-app http(s) request opens externally before any path is looked at, so
// "/call" from a foreign page never makes a call window. In-app, "/?x=1" or "/settings" becomes
// ShowMainAndNavigate, and only a bare "/" with no query is plain ShowMain.
Action classify(const Url& requested, bool in_app) {
    const std::string& scheme = requested.scheme();
    if (scheme == "http" || scheme == "https") {
        if (!in_app) return Action::OpenExternally;
        if (requested.path() == "/call") return Action::MakeCallWindow;
        if (requested.path() == kOAuthStartPath) return Action::OpenExternally;
        if (requested.path() == "/" && !requested.query()) return Action::ShowMain;
        return Action::ShowMainAndNavigate;
    }
    // A blob address from outside the app is refused, while mailto and tel open externally whoever
    // asks.
    if (scheme == "blob" && in_app) return Action::MakeViewWindow;
    if (scheme == "mailto" || scheme == "tel") return Action::OpenExternally;
    return Action::Refuse;
}

void destroy_if_open(platform::App& app, const std::string& label) {
    // The window is looked up when this runs, so a label whose window is already gone does
    // nothing; a failed destroy is ignored.
    if (auto window = app.windows().get(label)) (void)window->destroy();
}

}  // namespace

NewWindowHandler new_window_handler(platform::App& app, ShellState& state,
                                    std::optional<Url> app_address) {
    // The app and state are captured by reference, so both must outlive every window that holds
    // this handler.
    return [&app, &state,
            app_address = std::move(app_address)](const platform::NewWindowRequest& request) {
        return new_window_policy(app, state, app_address, request);
    };
}

std::shared_ptr<platform::Window> new_window_policy(platform::App& app, ShellState& state,
                                                    const std::optional<Url>& app_address,
                                                    const platform::NewWindowRequest& request) {
    // With no application address every request is refused; nothing opens externally either.
    if (!app_address) return nullptr;
    auto parsed = Url::parse(request.url);
    if (!parsed.has_value()) return nullptr;
    const Url& requested = parsed.value();
    const bool in_app = request_in_app(app, *app_address, requested, request.opener_label);

    const Action action = classify(requested, in_app);
    switch (action) {
        case Action::OpenExternally:
            // The original request string goes to the system, not a re-serialised form; null tells
            // the web view to open no window itself.
            open_with_system(app, request.url);
            return nullptr;
        case Action::ShowMain:
            show_main_window(app, state);
            return nullptr;
        case Action::ShowMainAndNavigate:
            show_main_window(app, state);
            // The main window is sent to the requested address as given; if it cannot be found
            // after being shown, only the showing happens.
            if (auto main = app.windows().get("main")) (void)main->web_view().navigate(request.url);
            return nullptr;
        case Action::MakeCallWindow:
        case Action::MakeViewWindow: {
            const auto kind =
                action == Action::MakeCallWindow ? SecondaryKind::Call : SecondaryKind::View;
            auto made = make_secondary_window(app, state, app_address, kind, request);
            // A failed creation becomes a refusal; the error goes no further.
            if (!made.has_value()) return nullptr;
            return std::move(made).value();
        }
        case Action::Refuse:
            return nullptr;
    }
    // Reached only if the action holds a value outside the enumeration.
    return nullptr;
}

Result<std::shared_ptr<platform::Window>> make_secondary_window(
    platform::App& app, ShellState& state, const std::optional<Url>& app_address,
    SecondaryKind kind, const platform::NewWindowRequest& request) {
    // fetch_add returns the value before the increment, and call and view windows share one
    // counter, so "call-3" and "view-3" can never both exist.
    const std::uint64_t number = state.window_counter.fetch_add(1);
    const std::string& product = app.config().product_name;

    platform::WindowSpec props;
    props.label = (kind == SecondaryKind::Call ? "call-" : "view-") + std::to_string(number);
    // The web view loads the requested address into the related view itself.
    props.url = "about:blank";
    props.related_to = request.opener_label;
    props.size = request.features.size;
    props.position = request.features.position;
    // Call windows take their title from a word template with the product name filled in; view
    // windows carry just the product name.
    props.title =
        kind == SecondaryKind::Call ? fill(word("call.window"), {{"{name}", product}}) : product;
    props.min_size = platform::Size{400, 480};
    props.browser_args = std::string(kBrowserArguments);
    props.top_frame_scripts.emplace_back(scripts::focus_shim);
    props.handlers.new_window = new_window_handler(app, state, app_address);
    props.handlers.navigation = [&app](platform::Window&, const std::string& address) {
        return secondary_navigation(app, address);
    };
    // The address is captured by value, so the closure keeps its own copy after the reference
    // passed in here is gone.
    props.handlers.permission = [app_address](platform::Window& window,
                                             platform::PermissionKind permission) {
        return permission_policy(app_address, window, permission);
    };
    props.handlers.title = [](platform::Window& window, const std::string& title) {
        (void)window.set_title(title);
    };
    // A zero delay only posts the destruction, so it runs on the loop after this handler has
    // returned.
    props.handlers.page_close = [&app](platform::Window& window) {
        destroy_window_later(app, window.label(), std::chrono::milliseconds(0));
    };

    // Kept before the move, because props is emptied by create and the close listener needs the
    // label.
    const std::string label = props.label;
    auto created = app.windows().create(std::move(props));
    // The caller turns this error into a refusal.
    if (!created.has_value()) return std::move(created).error();

    created.value()->add_listener([&app, &state, label](platform::WindowEvent& event) {
        if (event.kind != platform::WindowEventKind::CloseRequested) return;
        // The page gets the chance to leave the call cleanly; the window goes
        // after the grace period whatever the page did.
        event.close_prevented = true;
        // The script asks the page to close itself; if it does, the page_close handler destroys
        // the window at once.
        if (auto window = app.windows().get(label)) (void)window->web_view().eval(kCloseScript);
        // The delayed destruction still runs; by then destroy_if_open finds the window gone and
        // does nothing.
        destroy_window_later(app, label, state.close_grace);
    });
    return created;
}

NavigationVerdict secondary_navigation(platform::App& app, const std::string& address) {
    auto parsed = Url::parse(address);
    // An address that does not parse is not blocked; only mail and phone addresses are taken away
    // from the web view.
    if (!parsed.has_value()) return NavigationVerdict::Allow;
    const std::string& scheme = parsed.value().scheme();
    if (scheme != "mailto" && scheme != "tel") return NavigationVerdict::Allow;
    open_with_system(app, address);
    return NavigationVerdict::Cancel;
}

void destroy_window_later(platform::App& app, std::string label, std::chrono::milliseconds delay) {
    // The app is held by reference, so it must outlive both the wait and the posted task.
    auto destroy = [&app, label = std::move(label)] { destroy_if_open(app, label); };
    // Without a wait there is nothing for a thread to do but post.
    if (delay <= std::chrono::milliseconds(0)) {
        (void)app.loop().post(std::move(destroy));
        return;
    }
    // Starting a thread can throw std::system_error; that failure is caught below.
    try {
        // A copy goes to the thread, so the task is still here if it cannot start.
        std::thread([&app, delay, destroy] {
            // The wait blocks only this detached thread; the destruction itself runs on the loop.
            std::this_thread::sleep_for(delay);
            (void)app.loop().post(destroy);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait on: the window goes at once rather than never.
        (void)app.loop().post(std::move(destroy));
    }
}

}  // namespace velmorin
