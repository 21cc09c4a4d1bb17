#include "notify_toast.h"

#include <algorithm>
#include <utility>

#include "notify_tags.h"
#include "words.h"

namespace velmorin {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view toast_template(Silence silence) {
    return silence == Silence::Silent ? kSilentToastTemplate : kToastTemplate;
}

std::string clean_toast_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
            out += ' ';
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F take two bytes each; the space that stands for one takes one.
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string toast_key(std::string_view text) {
    // Ids and tags are ASCII, but counting characters keeps any other text whole too.
    std::size_t start = text.size();
    std::size_t kept = 0;
    while (start > 0 && kept < kToastKeyMax) {
        --start;
        if (!is_continuation(text[start])) ++kept;
    }
    return std::string(text.substr(start));
}

std::string toast_group_key(std::string_view id, const std::optional<std::string>& tag) {
    return tag ? toast_key(*tag) : toast_key(id);
}

Result<void> ToastPresenter::toast_show(platform::NotificationServer& server,
                                        const ToastRequest& request) {
    platform::DesktopNotification n;
    n.summary = clean_toast_text(request.title);
    n.body = clean_toast_text(request.body);
    n.silent = request.silence == Silence::Silent;
    n.tag = toast_key(request.id);
    n.group = toast_group_key(request.id, request.tag);
    n.toast_template = toast_template(request.silence);
    // A repeated id takes the place of the notification still on screen.
    {
        std::lock_guard lock(m_lock);
        for (const auto& entry : m_registry)
            if (entry.id == request.id) n.replaces_id = entry.server_id;
    }

    auto shown = server.show(n);
    if (!shown.has_value()) return make_error(shown.error().message);

    std::lock_guard lock(m_lock);
    std::erase_if(m_registry, [&](const ShownToast& entry) { return entry.id == request.id; });
    const bool full = m_registry.size() >= kRegistryMax;
    m_registry.push_back(ShownToast{request.id, std::move(n.group), shown.value()});
    // The oldest is let go without closing it: it stays on screen, out of our reach.
    if (full) m_registry.erase(m_registry.begin());
    return ok();
}

template <class Predicate>
std::vector<ShownToast> ToastPresenter::take_if(Predicate selected) {
    std::lock_guard lock(m_lock);
    std::vector<ShownToast> taken;
    std::vector<ShownToast> kept;
    for (auto& entry : m_registry) (selected(entry) ? taken : kept).push_back(std::move(entry));
    m_registry = std::move(kept);
    return taken;
}

void ToastPresenter::toast_close(platform::NotificationServer& server, std::string_view id) {
    auto removed = take_if([&](const ShownToast& entry) { return entry.id == id; });
    for (const auto& entry : removed) server.close(entry.server_id);
}

void ToastPresenter::toast_clear(platform::NotificationServer& server,
                                 const std::optional<std::string>& tag) {
    if (!tag) {
        for (const auto& entry : take_if([](const ShownToast&) { return true; }))
            server.close(entry.server_id);
        return;
    }
    // The thread's members, and what the group's history removal reaches: a
    // notification filed under the tag's group whose id is not in the thread.
    const std::string group = toast_key(*tag);
    auto removed = take_if([&](const ShownToast& entry) {
        return is_thread_member(entry.id, *tag) || entry.group == group;
    });
    for (const auto& entry : removed) server.close(entry.server_id);
}

std::string ToastPresenter::toast_permission(platform::NotificationServer& server) {
    return server.available() ? "granted" : "denied";
}

void ToastPresenter::connect_clicks(platform::NotificationServer& server, platform::EventLoop& loop,
                                    ClickSink sink) {
    server.on_click = [this, &loop, sink = std::move(sink)](std::uint32_t server_id,
                                                            std::string token) {
        auto id = id_for(server_id);
        if (!id) return;
        // Dropped when the loop has ended: nothing is left to bring forward.
        (void)loop.post([sink, id = std::move(*id), token = std::move(token)] { sink(id, token); });
    };
}

std::optional<std::string> ToastPresenter::id_for(std::uint32_t server_id) const {
    std::lock_guard lock(m_lock);
    for (auto it = m_registry.rbegin(); it != m_registry.rend(); ++it)
        if (it->server_id == server_id) return it->id;
    return std::nullopt;
}

std::vector<ShownToast> ToastPresenter::registry() const {
    std::lock_guard lock(m_lock);
    return m_registry;
}

std::string escape_body_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

FreedesktopNotify freedesktop_notify(const platform::DesktopNotification& n,
                                     std::string_view app_name, std::string_view identifier,
                                     BodyMarkup markup) {
    FreedesktopNotify call;
    call.app_name = std::string(app_name);
    call.replaces_id = n.replaces_id;
    // The desktop entry names the application; servers find its icon from there.
    call.app_icon = "";
    // The summary is plain text by the protocol; only the body may be read as markup.
    call.summary = n.summary;
    call.body = markup == BodyMarkup::Markup ? escape_body_markup(n.body) : n.body;
    // Servers that draw the default action as a button show this label.
    call.actions = {"default", fill(word("tray.open"), {{"{name}", app_name}})};
    call.desktop_entry = std::string(identifier);
    call.suppress_sound = n.silent;
    call.urgency = 1;
    call.expire_timeout = -1;
    return call;
}

}  // namespace velmorin
