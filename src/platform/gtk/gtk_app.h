// Internal to the GTK backend: the application object and its services.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_builder.h"
#include "platform/gtk/gtk_badge.h"
#include "platform/gtk/gtk_notifications.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/app.h"

namespace velmorin::gtk {

// Owns one reference to a GObject.
template <class T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* object) : m_object(object) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~GRef() { reset(); }
    void reset() {
        if (m_object) g_object_unref(m_object);
        m_object = nullptr;
    }
    T* get() const { return m_object; }

private:
    T* m_object = nullptr;
};

class GtkEventLoop final : public platform::EventLoop {
public:
    GtkEventLoop();
    ~GtkEventLoop() override;
    bool post(platform::Task task) override;
    void spawn(platform::Task task) override;
    bool request_exit(int code) override;
    bool on_main_thread() const override;

    // Runs the loop until an exit is requested; returns the code.
    int run();

    // Refuses further posts and waits for the worker tasks to end. Main
    // thread, once the loop has stopped.
    void finish_workers();

private:
    GMainLoop* m_loop;
    GThreadPool* m_pool;
    GThread* m_main_thread;
    std::atomic<bool> m_open{true};
    std::atomic<int> m_exit_code{0};
};

class GtkDialogs final : public platform::Dialogs {
public:
    explicit GtkDialogs(GtkEventLoop& loop) : m_loop(loop) {}
    platform::DialogAnswer ask(const platform::DialogSpec& props) override;

private:
    GtkEventLoop& m_loop;
};

class GtkSystemHandler final : public platform::SystemHandler {
public:
    Result<void> open(std::string_view address) override;
};

class GtkWindows;

class GtkApp final : public platform::App {
public:
    GtkApp(const Config& config, AppBuilder& builder, GtkApplication* application);
    ~GtkApp() override;

    const Config& config() const override { return m_config; }
    platform::EventLoop& loop() override { return m_loop; }
    platform::Windows& windows() override;
    platform::Dialogs& dialogs() override { return m_dialogs; }
    platform::SystemHandler& system() override { return m_system; }
    const platform::Clock& clock() const override { return m_clock; }
    platform::NotificationServer& notifications() override { return m_notifications; }
    platform::Tray& tray() override { return m_tray; }
    platform::BadgeTarget& badge() override { return m_badge; }
    std::string_view os_name() const override { return "linux"; }
    std::string_view shell_version() const override { return m_shell_version; }
    std::optional<std::filesystem::path> local_data_dir() const override;

    AppBuilder& builder() { return m_builder; }
    GtkApplication* application() const { return m_application; }
    GtkEventLoop& event_loop() { return m_loop; }
    // Delivers an application event to the run-event hooks.
    void deliver(platform::RunEvent& event) { m_builder.deliver(*this, event); }

private:
    Config m_config;
    AppBuilder& m_builder;
    GtkApplication* m_application;
    std::string m_shell_version;
    GtkEventLoop m_loop;
    GtkDialogs m_dialogs{m_loop};
    GtkSystemHandler m_system;
    platform::SystemClock m_clock;
    GtkNotificationServer m_notifications{m_loop, m_config.product_name, m_config.identifier};
    GtkTray m_tray{*this};
    GtkBadgeTarget m_badge{*this};
    std::unique_ptr<GtkWindows> m_windows;
};

}  // namespace velmorin::gtk
