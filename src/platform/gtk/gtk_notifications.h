// The desktop's notification server: org.freedesktop.Notifications on the
// session bus, over GDBus.
//
// Threads: show() and available() run on workers and wait on the bus there;
// close() sends and forgets, so the main thread never waits on the server.
// The server's signals are received on the main thread (the global default
// main context), and clicks are posted to the main thread through the
// application's event loop before on_click runs.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "platform/notification_server.h"

namespace velmorin::gtk {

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

    // Main thread only: the token of the last ActivationToken signal, which
    // the server sends just before the ActionInvoked of the same id.
    std::uint32_t m_token_id = 0;
    std::string m_token;
};

}  // namespace velmorin::gtk
