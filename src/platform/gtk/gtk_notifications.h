// The desktop's notification server: org.freedesktop.Notifications on the
// session bus, over GDBus.
//
// Threads: show() and available() run on workers and wait on the bus there;
// close() sends and forgets, so the main thread never waits on the server.
// The server's signals are received on the main thread (the global default
// main context), and clicks are posted to the main thread through the
// application's event loop before on_click runs.
//
// Besides the core's notifications, the backend shows some of its own (the
// downloads' progress and outcome) with show_own(): same threads as show(),
// but their actions go to the handler given with them, never to on_click.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notify_toast.h"
#include "platform/event_loop.h"
#include "platform/notification_server.h"

namespace velmorin::gtk {

// A notification of the backend's own, outside the core's notification rules.
struct OwnNotification {
    // Plain text; escaped where the server reads markup.
    std::string summary;
    std::string body;
    // One of our notifications still on screen to replace, or 0.
    std::uint32_t replaces_id = 0;
    // Pairs of action key and label; "default" is a click on the notification.
    std::vector<std::pair<std::string, std::string>> actions;
    // The "value" hint: a progress bar, 0 to 100.
    std::optional<int> value;
    // The "category" hint, such as "transfer" or "transfer.complete".
    std::string category;
    bool silent = false;
    // The "urgency" hint: 0 low, 1 normal, 2 critical.
    std::uint8_t urgency = 1;
};

// Runs on the main thread with the invoked action's key and the activation
// token the server sent for it (empty when none).
using OwnActionHandler = std::function<void(const std::string& action, const std::string& token)>;

class GtkNotificationServer final : public platform::NotificationServer {
public:
    // `app_name` is the product name the server shows; `identifier` names our
    // desktop entry, from which the server takes the icon.
    GtkNotificationServer(platform::EventLoop& loop, std::string app_name, std::string identifier);
    ~GtkNotificationServer() override;
    GtkNotificationServer(const GtkNotificationServer&) = delete;
    GtkNotificationServer& operator=(const GtkNotificationServer&) = delete;

    Result<std::uint32_t> show(const platform::DesktopNotification& n) override;
    void close(std::uint32_t id) override;
    bool available() override;

    // Shows (or replaces) a notification of the backend's own; like show(),
    // on a worker. Every action later invoked on the returned id goes to
    // `on_action` (which may be empty to swallow them) until the notification
    // closes; a replacement brings its own handler.
    Result<std::uint32_t> show_own(const OwnNotification& n, OwnActionHandler on_action);

private:
    // The server process that answered us: its unique bus name, and whether
    // it reads markup in bodies (GetCapabilities "body-markup").
    struct ServerOwner {
        std::string name;
        bool body_markup = false;
    };

    // The session bus, connected on first use from a worker; null when there
    // is none. Never blocks once connected.
    GDBusConnection* connection();
    Result<ServerOwner> owner(GDBusConnection* bus);
    void forget_owner(const std::string& name);
    Result<std::uint32_t> notify(GDBusConnection* bus, const ServerOwner& server,
                                 const platform::DesktopNotification& n);
    Result<std::uint32_t> send_notify(GDBusConnection* bus, const ServerOwner& server,
                                      const FreedesktopNotify& args, const OwnNotification* own);
    // Asks the server we know, and once more whoever owns the name now when
    // that one has gone (a restart).
    Result<std::uint32_t> with_owner(
        const std::function<Result<std::uint32_t>(GDBusConnection*, const ServerOwner&)>& send);

    static void on_signal(GDBusConnection* bus, const char* sender, const char* path,
                          const char* interface, const char* member, GVariant* parameters,
                          gpointer self);
    void handle_signal(const char* sender, const char* member, GVariant* parameters);

    platform::EventLoop& m_loop;
    const std::string m_app_name;
    const std::string m_identifier;

    std::mutex m_connect_lock;
    std::atomic<GDBusConnection*> m_connection{nullptr};
    guint m_subscription = 0;

    // Held only to read or replace the cached owner, never across a bus call.
    std::mutex m_owner_lock;
    std::optional<ServerOwner> m_owner;

    // The action handlers of our own notifications on screen, by id. Held
    // only to read or change the map, never across a bus call.
    std::mutex m_own_lock;
    std::map<std::uint32_t, OwnActionHandler> m_own_actions;

    // Main thread only: the token of the last ActivationToken signal, which
    // the server sends just before the ActionInvoked of the same id.
    std::uint32_t m_token_id = 0;
    std::string m_token;
};

}  // namespace velmorin::gtk
