// The in-memory backend: every port recorded, every event fired by the test.
//
// The event loop is a queue the test drains one step at a time; worker tasks
// wait in a queue of their own. Calls made on the fakes are appended to one
// shared journal ("window main show", "open mailto:x", …) so a test can check
// both what happened and in which order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"

namespace velmorin {
class AppBuilder;
}

namespace velmorin::fake {

// One journal per fake application; thread-safe because worker tasks write
// to it too.
class Journal {
public:
    void add(std::string entry);
    std::vector<std::string> entries() const;
    // Entries that begin with the prefix.
    std::vector<std::string> matching(std::string_view prefix) const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

class FakeEventLoop final : public platform::EventLoop {
public:
    bool post(platform::Task task) override;
    void spawn(platform::Task task) override;
    bool request_exit(int code) override;
    bool on_main_thread() const override { return true; }

    // Runs one queued main-thread task; false when none waits.
    bool run_one();
    // Runs worker and main tasks until both queues are empty.
    void drain();
    std::size_t pending() const;

    std::optional<int> exit_code() const;
    // After this, post() refuses tasks, as a loop that has ended does.
    void close() { m_closed = true; }

private:
    mutable std::mutex m_lock;
    std::deque<platform::Task> m_main;
    std::deque<platform::Task> m_workers;
    std::optional<int> m_exit_code;
    bool m_closed = false;
};

class FakeClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point monotonic() const override;
    std::chrono::system_clock::time_point wall() const override;
    void advance(std::chrono::nanoseconds by);
    void set_wall(std::chrono::system_clock::time_point when);

private:
    mutable std::mutex m_lock;
    std::chrono::steady_clock::time_point m_monotonic{std::chrono::hours(1)};
    std::chrono::system_clock::time_point m_wall{std::chrono::seconds(1'800'000'000)};
};

class FakeWindows;

class FakeWebView final : public platform::WebView {
public:
    FakeWebView(Journal& journal, std::string label)
        : m_journal(journal), m_label(std::move(label)) {}
    Result<void> set_visible(bool visible) override;
    Result<void> eval(std::string_view script) override;
    Result<void> navigate(std::string_view url) override;
    Result<std::string> url() const override;

    bool visible = true;
    std::string current_url;
    bool fail_url = false;
    std::vector<std::string> evaluated;

private:
    Journal& m_journal;
    std::string m_label;
};

class FakeWindow final : public platform::Window {
public:
    FakeWindow(Journal& journal, platform::WindowSpec props, FakeWindows& owner);

    const std::string& label() const override { return props.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<bool> is_minimized() const override;
    Result<bool> is_visible() const override;
    Result<bool> is_focused() const override;
    Result<double> scale_factor() const override;
    Result<void> set_title(std::string_view title) override;
    Result<void> request_attention() override;
    Result<void> destroy() override;
    platform::WebView& web_view() override { return m_web_view; }
    void add_listener(std::function<void(platform::WindowEvent&)> listener) override;

    FakeWebView& fake_web_view() { return m_web_view; }
    // Delivers a window event to this window's listeners; the run-event hooks
    // are reached through FakePlatform::fire_window_event.
    void notify_listeners(platform::WindowEvent& event);

    platform::WindowSpec props;
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool destroyed = false;
    double scale = 1.0;
    // Make the state queries fail, as a window that is going away does.
    bool fail_queries = false;

private:
    Journal& m_journal;
    FakeWindows& m_owner;
    FakeWebView m_web_view;
    std::vector<std::function<void(platform::WindowEvent&)>> m_listeners;
};

class FakeWindows final : public platform::Windows {
public:
    explicit FakeWindows(Journal& journal) : m_journal(journal) {}
    std::shared_ptr<platform::Window> get(std::string_view label) override;
    std::vector<std::string> labels() const override;
    Result<std::shared_ptr<platform::Window>> create(platform::WindowSpec props) override;

    std::shared_ptr<FakeWindow> fake(std::string_view label);
    void forget(const std::string& label);
    // Like the real shell, create() refuses a label in use and a related
    // window whose opener is gone. The next create() fails with this text.
    std::optional<std::string> fail_next_create;

private:
    Journal& m_journal;
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
};

class FakeDialogs final : public platform::Dialogs {
public:
    explicit FakeDialogs(Journal& journal) : m_journal(journal) {}
    platform::DialogAnswer ask(const platform::DialogSpec& props) override;

    // The threads that asked, in order, so a test can tell that no dialog
    // was asked on its own (the main) thread.
    std::vector<std::thread::id> asking_threads() const;

    // Answers given in turn; Accepted once they run out.
    std::deque<platform::DialogAnswer> answers;
    std::vector<platform::DialogSpec> asked;

private:
    Journal& m_journal;
    mutable std::mutex m_lock;
    std::vector<std::thread::id> m_threads;
};

class FakeSystemHandler final : public platform::SystemHandler {
public:
    explicit FakeSystemHandler(Journal& journal) : m_journal(journal) {}
    Result<void> open(std::string_view address) override;
    std::vector<std::string> opened;

private:
    Journal& m_journal;
};

class FakeNotificationServer final : public platform::NotificationServer {
public:
    explicit FakeNotificationServer(Journal& journal) : m_journal(journal) {}
    Result<std::uint32_t> show(const platform::DesktopNotification& n) override;
    void close(std::uint32_t id) override;
    bool available() override;

    struct Shown {
        std::uint32_t id;
        platform::DesktopNotification notification;
    };
    std::vector<Shown> shown() const;
    std::vector<std::uint32_t> closed() const;
    bool is_available = true;
    std::optional<std::string> fail_show;

private:
    Journal& m_journal;
    mutable std::mutex m_lock;
    std::vector<Shown> m_shown;
    std::vector<std::uint32_t> m_closed;
    std::uint32_t m_next_id = 1;
};

class FakeTray final : public platform::Tray {
public:
    explicit FakeTray(Journal& journal) : m_journal(journal) {}
    Result<void> create(const platform::TraySpec& props) override;
    bool exists(const std::string& id) const override;
    Result<void> set_tooltip(const std::string& id, const std::string& text) override;

    std::map<std::string, platform::TraySpec> icons;
    // create() fails with this text.
    std::optional<std::string> fail_create;

private:
    Journal& m_journal;
};

class FakeBadgeTarget final : public platform::BadgeTarget {
public:
    explicit FakeBadgeTarget(Journal& journal) : m_journal(journal) {}
    Result<void> set_overlay(const platform::RgbaImage& image) override;
    Result<void> set_count(std::uint32_t count) override;

    std::optional<platform::RgbaImage> overlay;
    std::uint32_t count = 0;

private:
    Journal& m_journal;
};

class FakeApp final : public platform::App {
public:
    explicit FakeApp(const Config& config);

    const Config& config() const override { return m_config; }
    platform::EventLoop& loop() override { return event_loop; }
    platform::Windows& windows() override { return fake_windows; }
    platform::Dialogs& dialogs() override { return fake_dialogs; }
    platform::SystemHandler& system() override { return system_handler; }
    const platform::Clock& clock() const override { return fake_clock; }
    platform::NotificationServer& notifications() override { return notification_server; }
    platform::Tray& tray() override { return fake_tray; }
    platform::BadgeTarget& badge() override { return badge_target; }
    std::string_view os_name() const override { return "linux"; }
    std::string_view shell_version() const override { return "fake-1"; }
    std::optional<std::filesystem::path> local_data_dir() const override { return data_dir; }

    Journal journal;
    FakeEventLoop event_loop;
    FakeClock fake_clock;
    FakeWindows fake_windows{journal};
    FakeDialogs fake_dialogs{journal};
    FakeSystemHandler system_handler{journal};
    FakeNotificationServer notification_server{journal};
    FakeTray fake_tray{journal};
    FakeBadgeTarget badge_target{journal};
    std::optional<std::filesystem::path> data_dir;

private:
    Config m_config;
};

// A reply that records how it was settled.
class RecordingReply final : public platform::Reply {
public:
    void resolve(std::string json) override;
    void reject(std::string json) override;

    bool settled() const;
    // "ok:<json>" or "err:<json>"; empty while unsettled.
    std::string outcome() const;
    int settle_count() const;

private:
    mutable std::mutex m_lock;
    std::string m_outcome;
    int m_settled = 0;
};

// The backend entry over the fakes.
class FakePlatform final : public platform::Platform {
public:
    explicit FakePlatform(const Config& config) : m_config(config) {}

    platform::Extension single_instance(platform::SecondLaunchHandler on_second_launch) override;
    platform::Extension dialogs() override;
    platform::Extension updater(const UpdateSettings& settings) override;
    Result<platform::App*> build(const Config& config, AppBuilder& builder) override;
    // Starts up (the start-up hook), then drains the loop until an exit is
    // requested or nothing is left to do, then delivers the exit event.
    // Returns the exit code, or -1 when the loop went idle without one.
    int run(platform::App& app) override;

    // Another process of the same identifier is running: the single instance
    // facility hands over and ends the process with code 0.
    bool another_instance = false;
    // build() fails with this text.
    std::optional<std::string> fail_build;

    FakeApp* app() { return m_app.get(); }
    AppBuilder* builder() { return m_builder; }
    // What the facilities' setup steps did, in order.
    std::vector<std::string> setup_log;

    // Test entry points that reach the run-event hooks and callbacks.
    void fire_window_event(const std::string& label, platform::WindowEventKind kind,
                           bool* close_prevented = nullptr);
    void second_launch(std::vector<std::string> args, std::string cwd);
    void menu_click(std::string_view item_id);
    // Sends a page command as the bridge would.
    std::shared_ptr<RecordingReply> invoke(std::string command, std::string args_json,
                                           std::string label = "main",
                                           std::string origin = "http://127.0.0.1:5173");

private:
    Config m_config;
    std::unique_ptr<FakeApp> m_app;
    AppBuilder* m_builder = nullptr;
    platform::SecondLaunchHandler m_second_launch;
};

}  // namespace velmorin::fake
