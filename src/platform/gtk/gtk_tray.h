// Internal to the GTK backend: the tray icon as a StatusNotifierItem with a
// com.canonical.dbusmenu menu, exported on the session bus with GDBus.
//
// Threads: main thread only. Every call to the panel is asynchronous, since a
// panel calls back into the item while it handles our registration. Clicks
// are posted to the event loop before they reach the application.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace velmorin::gtk {

class GtkApp;

class GtkTray final : public platform::Tray {
public:
    explicit GtkTray(GtkApp& app);
    ~GtkTray() override;
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    // Without a session bus the tray is created but stays off screen:
    // start-up goes on without it.
    Result<void> create(const platform::TraySpec& props) override;
    bool exists(const std::string& id) const override;
    Result<void> set_tooltip(const std::string& id, const std::string& text) override;

    // Called on the main thread each time a panel's watcher appears on the
    // bus, after the item has asked it to show us again.
    std::function<void()> on_watcher_appeared;

private:
    static void call_item(GDBusConnection*, const char* sender, const char* path,
                          const char* interface, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* item_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* name, GError** error,
                                   gpointer self);
    static void call_menu(GDBusConnection*, const char* sender, const char* path,
                          const char* interface, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* menu_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* name, GError** error,
                                   gpointer self);
    static void watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                 gpointer self);

    void register_with_watcher();
    GVariant* tooltip_value() const;
    // dbusmenu: 0 is the root, 1.. the entries of the menu in order.
    bool has_menu_id(int id) const;
    GVariant* menu_item_properties(int id, GVariant* names) const;
    GVariant* menu_layout(int id, int depth, GVariant* names) const;
    // False when the event names no entry.
    bool menu_event(int id, const char* event);

    GtkApp& m_app;
    bool m_created = false;
    std::string m_id;
    std::string m_tooltip;
    std::vector<platform::MenuItem> m_menu;
    GVariant* m_pixmaps = nullptr;

    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    GCancellable* m_cancellable = nullptr;
    guint m_item_object = 0;
    guint m_menu_object = 0;
    guint m_watch = 0;
};

}  // namespace velmorin::gtk
