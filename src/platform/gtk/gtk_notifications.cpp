#include "platform/gtk/gtk_notifications.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "notify_toast.h"

namespace velmorin::gtk {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Showing waits on a worker; the permission question must answer quickly.
constexpr int kCallTimeoutMs = 5000;
constexpr int kProbeTimeoutMs = 2000;

// "<message> (0x<code>)": the GError's text and its code, as the page's
// rejection carries them.
std::string error_text(const GError* error, const char* fallback) {
    if (!error) return fallback;
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error->code));
    return std::string(error->message) + " (0x" + code + ")";
}

// A string GVariant accepts: the core's texts are UTF-8 already, but a bad
// byte must not make the whole call fail.
GVariant* utf8_string(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariant* value = g_variant_new_string(valid);
    g_free(valid);
    return value;
}

struct Reply {
    GVariant* body = nullptr;  // owned
    std::string sender;
};

// One method call whose answer also says which connection sent it.
Result<Reply> call(GDBusConnection* bus, const char* destination, const char* method,
                   GVariant* parameters, const char* reply_type, int timeout_ms) {
    GDBusMessage* message =
        g_dbus_message_new_method_call(destination, kObjectPath, kInterface, method);
    if (parameters) g_dbus_message_set_body(message, parameters);
    GError* error = nullptr;
    GDBusMessage* answer = g_dbus_connection_send_message_with_reply_sync(
        bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout_ms, nullptr, nullptr, &error);
    g_object_unref(message);
    if (!answer) {
        auto text = error_text(error, "no answer");
        const int code = error && error->domain == G_DBUS_ERROR ? error->code : 0;
        g_clear_error(&error);
        return make_error(text, code);
    }
    if (g_dbus_message_to_gerror(answer, &error)) {
        auto text = error_text(error, "error answer");
        const int code = error && error->domain == G_DBUS_ERROR ? error->code : 0;
        g_clear_error(&error);
        g_object_unref(answer);
        return make_error(text, code);
    }
    GVariant* body = g_dbus_message_get_body(answer);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type))) {
        g_object_unref(answer);
        return make_error(std::string("unexpected answer to ") + method);
    }
    const char* sender = g_dbus_message_get_sender(answer);
    Reply reply{g_variant_ref(body), sender ? sender : ""};
    g_object_unref(answer);
    return reply;
}

bool lists_body_markup(GVariant* capabilities) {
    GVariantIter* iter = nullptr;
    g_variant_get(capabilities, "(as)", &iter);
    bool found = false;
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(iter, "&s", &capability))
        if (std::strcmp(capability, "body-markup") == 0) found = true;
    g_variant_iter_free(iter);
    return found;
}

// The owner answered for went away: its unique name no longer exists.
bool owner_gone(const Error& error) {
    return error.code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
           error.code == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
}

}  // namespace

GtkNotificationServer::GtkNotificationServer(platform::EventLoop& loop, std::string app_name,
                                             std::string identifier)
    : m_loop(loop), m_app_name(std::move(app_name)), m_identifier(std::move(identifier)) {}

GtkNotificationServer::~GtkNotificationServer() {
    GDBusConnection* bus = m_connection.exchange(nullptr);
    if (!bus) return;
    // The exit withdrawal's CloseNotification calls are queued, not sent yet.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    if (m_subscription) g_dbus_connection_signal_unsubscribe(bus, m_subscription);
    g_object_unref(bus);
}

GDBusConnection* GtkNotificationServer::connection() {
    if (GDBusConnection* bus = m_connection.load()) return bus;
    std::lock_guard lock(m_connect_lock);
    if (GDBusConnection* bus = m_connection.load()) return bus;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus) return nullptr;

    // Servers send their signals only to the connection that called Notify, so
    // this one connection both calls and listens. A worker thread has no
    // context of its own, so the signals are delivered in the global default
    // context, which the main loop iterates.
    m_subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, kInterface, nullptr, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &GtkNotificationServer::on_signal, this, nullptr);

    m_connection.store(bus);
    return bus;
}

Result<GtkNotificationServer::ServerOwner> GtkNotificationServer::owner(GDBusConnection* bus) {
    {
        std::lock_guard lock(m_owner_lock);
        if (m_owner) return *m_owner;
    }
    // Asked by the well-known name, which starts an activatable server; the
    // answer's sender is the process we then talk to, so that its
    // capabilities always match the server that shows the text.
    ASSIGN_OR_RETURN(Reply reply,
                     call(bus, kBusName, "GetCapabilities", nullptr, "(as)", kCallTimeoutMs));
    ServerOwner found{reply.sender, lists_body_markup(reply.body)};
    g_variant_unref(reply.body);
    if (found.name.empty()) return make_error("the notification server has no bus name");
    std::lock_guard lock(m_owner_lock);
    m_owner = found;
    return found;
}

void GtkNotificationServer::forget_owner(const std::string& name) {
    std::lock_guard lock(m_owner_lock);
    if (m_owner && m_owner->name == name) m_owner.reset();
}

Result<std::uint32_t> GtkNotificationServer::notify(GDBusConnection* bus, const ServerOwner& server,
                                                    const platform::DesktopNotification& n) {
    const auto args = freedesktop_notify(
        n, m_app_name, m_identifier, server.body_markup ? BodyMarkup::Markup : BodyMarkup::Plain);
    return send_notify(bus, server, args, nullptr);
}

Result<std::uint32_t> GtkNotificationServer::send_notify(GDBusConnection* bus,
                                                         const ServerOwner& server,
                                                         const FreedesktopNotify& args,
                                                         const OwnNotification* own) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : args.actions)
        g_variant_builder_add_value(&actions, utf8_string(action));

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", utf8_string(args.desktop_entry));
    if (args.suppress_sound)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(args.urgency));
    if (own && own->value)
        g_variant_builder_add(&hints, "{sv}", "value",
                              g_variant_new_int32(std::clamp(*own->value, 0, 100)));
    if (own && !own->category.empty())
        g_variant_builder_add(&hints, "{sv}", "category", utf8_string(own->category));

    // Notify (app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
    GVariant* parameters = g_variant_new(
        "(@su@s@s@s@as@a{sv}i)", utf8_string(args.app_name), args.replaces_id,
        utf8_string(args.app_icon), utf8_string(args.summary), utf8_string(args.body),
        g_variant_builder_end(&actions), g_variant_builder_end(&hints), args.expire_timeout);

    ASSIGN_OR_RETURN(Reply reply,
                     call(bus, server.name.c_str(), "Notify", parameters, "(u)", kCallTimeoutMs));
    guint32 id = 0;
    g_variant_get(reply.body, "(u)", &id);
    g_variant_unref(reply.body);
    return static_cast<std::uint32_t>(id);
}

Result<std::uint32_t> GtkNotificationServer::with_owner(
    const std::function<Result<std::uint32_t>(GDBusConnection*, const ServerOwner&)>& send) {
    GDBusConnection* bus = connection();
    if (!bus) return make_error("no session bus");
    ASSIGN_OR_RETURN(ServerOwner server, owner(bus));
    auto shown = send(bus, server);
    if (shown.has_value() || !owner_gone(shown.error())) return shown;
    // The server we knew has gone (a restart): ask whoever owns the name now.
    forget_owner(server.name);
    ASSIGN_OR_RETURN(server, owner(bus));
    return send(bus, server);
}

Result<std::uint32_t> GtkNotificationServer::show(const platform::DesktopNotification& n) {
    auto shown = with_owner(
        [&](GDBusConnection* bus, const ServerOwner& server) { return notify(bus, server, n); });
    // A server may hand out an id of ours again once it has closed; from now
    // on it is the core's.
    if (shown.has_value()) {
        std::lock_guard lock(m_own_lock);
        m_own_actions.erase(shown.value());
    }
    return shown;
}

Result<std::uint32_t> GtkNotificationServer::show_own(const OwnNotification& n,
                                                      OwnActionHandler on_action) {
    auto shown = with_owner([&](GDBusConnection* bus, const ServerOwner& server) {
        platform::DesktopNotification plain;
        plain.summary = n.summary;
        plain.body = n.body;
        plain.silent = n.silent;
        plain.replaces_id = n.replaces_id;
        auto args = freedesktop_notify(plain, m_app_name, m_identifier,
                                       server.body_markup ? BodyMarkup::Markup : BodyMarkup::Plain);
        args.urgency = n.urgency;
        args.actions.clear();
        for (const auto& [key, label] : n.actions) {
            args.actions.push_back(key);
            args.actions.push_back(label);
        }
        return send_notify(bus, server, args, &n);
    });
    if (shown.has_value()) {
        std::lock_guard lock(m_own_lock);
        m_own_actions[shown.value()] = std::move(on_action);
    }
    return shown;
}

void GtkNotificationServer::close(std::uint32_t id) {
    // Before the first notification there is neither a connection nor anything to close.
    GDBusConnection* bus = m_connection.load();
    if (!bus) return;
    std::string name;
    {
        std::lock_guard lock(m_owner_lock);
        if (!m_owner) return;
        name = m_owner->name;
    }
    // Sent to the process that showed it, never to a newcomer that would take
    // the id for one of another application's notifications.
    g_dbus_connection_call(bus, name.c_str(), kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
}

bool GtkNotificationServer::available() {
    GDBusConnection* bus = connection();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* info = g_dbus_connection_call_sync(
        bus, kBusName, kObjectPath, kInterface, "GetServerInformation", nullptr,
        G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    if (!info) return false;
    g_variant_unref(info);
    return true;
}

void GtkNotificationServer::on_signal(GDBusConnection*, const char* sender, const char*,
                                      const char*, const char* member, GVariant* parameters,
                                      gpointer self) {
    static_cast<GtkNotificationServer*>(self)->handle_signal(sender, member, parameters);
}

void GtkNotificationServer::handle_signal(const char* sender, const char* member,
                                          GVariant* parameters) {
    // Only the server that showed our notifications speaks for them; on a bus
    // where servers broadcast, other senders' signals are not about ours.
    {
        std::lock_guard lock(m_owner_lock);
        if (!m_owner || !sender || m_owner->name != sender) return;
    }
    if (std::strcmp(member, "ActivationToken") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &m_token_id, &token);
        m_token = token;
    } else if (std::strcmp(member, "ActionInvoked") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        // Every action is a click: the default one and our only button alike.
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        std::string token;
        if (m_token_id == id) token = std::exchange(m_token, {});
        m_token_id = 0;
        // Our own notifications answer to their own handlers, never to the core.
        {
            std::lock_guard lock(m_own_lock);
            auto own = m_own_actions.find(id);
            if (own != m_own_actions.end()) {
                m_loop.post(
                    [handler = own->second, key = std::string(action), token = std::move(token)] {
                        if (handler) handler(key, token);
                    });
                return;
            }
        }
        m_loop.post([this, id, token = std::move(token)] {
            if (on_click) on_click(id, token);
        });
    } else if (std::strcmp(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        // The shell keeps its own record of what it showed; only a token left
        // for this notification goes.
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        {
            std::lock_guard lock(m_own_lock);
            m_own_actions.erase(id);
        }
        if (m_token_id == id) {
            m_token_id = 0;
            m_token.clear();
        }
    }
}

}  // namespace velmorin::gtk
