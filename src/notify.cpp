/*
 * Serves the page's notification commands and carries notification clicks back into the page.
 * notify_show checks the caller and the id, drops a push message id seen before, applies the rate
 * limit, cuts the texts and hands a ToastRequest to the presenter; close, clear and permission
 * pass the same caller check first. connect routes the presenter's clicks to on_click, which
 * raises the main window and evaluates click_script there. The command bodies and the extension
 * capture the service by reference, so it must outlive the app.
 */
#include "notify.h"

#include <algorithm>
#include <utility>

#include "main_window.h"
#include "notify_tags.h"

namespace velmorin {

namespace {

// The page sends 1 to 20 digits; anything else is no message id of ours.
bool is_message_id(std::string_view message) {
    return std::all_of(message.begin(), message.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Counts bytes that are not UTF-8 continuation bytes and cuts just before the start byte of scalar
// number max + 1. For "héllo" with max 2 the cut falls at byte 3, before "l", giving "hé"; max 0
// gives an empty string, and shorter text is returned whole.
std::string cut_text(std::string_view text, std::size_t max) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_scalar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_scalar && count++ == max) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

// The id goes between the quotes unescaped, which is why on_click checks it against the token rule
// first.
std::string click_script(std::string_view id) {
    std::string script = "window.__velmorinNotify && window.__velmorinNotify.click(\"";
    script += id;
    script += "\")";
    return script;
}

bool RateWindow::admit(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_lock);
    // The cast to whole seconds truncates, so an entry 9.9 s old stays and one 10.0 s old leaves.
    while (!m_accepted.empty() &&
           std::chrono::duration_cast<std::chrono::seconds>(now - m_accepted.front()) >= kLength)
        m_accepted.pop_front();
    // A refusal is not recorded, so refused calls never push back the moment the window frees up.
    if (m_accepted.size() >= kMaxCalls) return false;
    m_accepted.push_back(now);
    return true;
}

Result<void> NotifyService::notify_show(platform::App& app, std::string_view label,
                                        NotifyShowArgs args) {
    // A foreign caller and a malformed id get the same error.
    if (!passes_caller_check(label) || !satisfies_token_rule(args.id))
        return make_error(std::string(kNotThisPagesError));

    // Recorded before the rate check: a message refused now must not be shown later.
    if (args.message && is_message_id(*args.message) &&
        m_push.check_and_record(*args.message) == MessageSeen::Before)
        return ok();

    if (!m_rate.admit(app.clock().monotonic()))
        return make_error(std::string(kTooManyNotificationsError));

    ToastRequest request;
    request.id = std::move(args.id);
    // Titles keep at most 256 Unicode scalar values and bodies at most 1024.
    request.title = cut_text(args.title, kTitleMax);
    request.body = cut_text(args.body, kBodyMax);
    // A malformed tag is dropped and the notification is shown untagged rather than refused.
    if (args.tag && satisfies_token_rule(*args.tag)) request.tag = std::move(args.tag);
    request.silence = args.silent ? Silence::Silent : Silence::Sound;
    return m_presenter.toast_show(app.notifications(), request);
}

void NotifyService::notify_close(platform::App& app, std::string_view label,
                                 const std::string& id) {
    // Close and clear refuse silently; the page gets no error back.
    if (!passes_caller_check(label) || !satisfies_token_rule(id)) return;
    m_presenter.toast_close(app.notifications(), id);
}

void NotifyService::notify_clear(platform::App& app, std::string_view label,
                                 const std::optional<std::string>& tag) {
    if (!passes_caller_check(label)) return;
    // A malformed tag clears nothing, while no tag at all clears every toast.
    if (tag && !satisfies_token_rule(*tag)) return;
    m_presenter.toast_clear(app.notifications(), tag);
}

std::string NotifyService::notify_permission(platform::App& app, std::string_view label,
                                             bool request) {
    // There is nothing to prompt for: the page learns the desktop's answer.
    (void)request;
    // Any window other than the main one is told "denied" without the server being asked.
    if (!passes_caller_check(label)) return "denied";
    return m_presenter.toast_permission(app.notifications());
}

void NotifyService::on_click(platform::App& app, const std::string& id, const std::string& token) {
    // The main window comes forward even when the id fails the check below.
    show_main_window(app, m_state);
    auto main = app.windows().get("main");
    if (!main) return;
    if (!token.empty()) (void)main->present_with_token(token);
    // The id goes unescaped into the click script, so one that fails the token rule is never
    // evaluated.
    if (!satisfies_token_rule(id)) return;
    (void)main->web_view().eval(click_script(id));
}

void NotifyService::connect(platform::App& app) {
    // The sink captures this and the app by reference; both must live as long as the server can
    // report clicks.
    m_presenter.connect_clicks(app.notifications(), app.loop(),
                               [this, &app](const std::string& id, const std::string& token) {
                                   on_click(app, id, token);
                               });
}

void add_notify_bodies(CommandBodies& bodies, NotifyService& service) {
    bodies.notify_show = [&service](platform::App& app, std::string_view label,
                                    NotifyShowArgs args) {
        return service.notify_show(app, label, std::move(args));
    };
    bodies.notify_close = [&service](platform::App& app, std::string_view label,
                                     const std::string& id) {
        service.notify_close(app, label, id);
    };
    bodies.notify_clear = [&service](platform::App& app, std::string_view label,
                                     const std::optional<std::string>& tag) {
        service.notify_clear(app, label, tag);
    };
    bodies.notify_permission = [&service](platform::App& app, std::string_view label,
                                          bool request) {
        return service.notify_permission(app, label, request);
    };
    bodies.push_live = [&service](platform::App& app, std::string_view label, bool live) {
        push_live(app, service.push(), label, live);
    };
}

platform::Extension notify_extension(NotifyService& service, std::string init_script) {
    platform::Extension extension;
    extension.name = "velmorin-notify";
    extension.init_script = std::move(init_script);
    extension.setup = [&service](platform::App& app) -> Result<void> {
        service.connect(app);
        return ok();
    };
    extension.on_event = [&service](platform::App& app, platform::RunEvent& event) {
        // Every toast is withdrawn only on the Exit event; all other run events are ignored.
        if (event.kind == platform::RunEventKind::Exit) withdraw_at_exit(app, service.presenter());
    };
    return extension;
}

}  // namespace velmorin
