// The notification service: the four notify_* commands with their checks and
// limits, and the way back from a clicked notification into the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "notify_toast.h"
#include "platform/app.h"
#include "push.h"
#include "result.h"
#include "shell_state.h"

namespace velmorin {

inline constexpr std::string_view kNotThisPagesError = "not this page's";
inline constexpr std::string_view kTooManyNotificationsError = "too many notifications";

inline constexpr std::size_t kTitleMax = 256;
inline constexpr std::size_t kBodyMax = 1024;

// The first `max` Unicode scalar values of UTF-8 text; never cuts a sequence.
std::string cut_text(std::string_view text, std::size_t max);

// "window.__velmorinNotify && window.__velmorinNotify.click("<id>")"; the id
// satisfies the token rule, so it needs no escaping.
std::string click_script(std::string_view id);

// The accepted notify_show calls of the last 10 s on the monotonic clock,
// oldest first, behind a lock of their own.
class RateWindow {
public:
    static constexpr std::size_t kMaxCalls = 20;
    static constexpr std::chrono::seconds kLength{10};

    // Forgets calls 10 whole seconds old or older; refuses when 20 remain,
    // else records `now` and admits.
    bool admit(std::chrono::steady_clock::time_point now);

private:
    std::mutex m_lock;
    std::deque<std::chrono::steady_clock::time_point> m_accepted;
};

// The process's notification records and the commands over them. Created
// empty at start-up and alive until the process ends.
//
// notify_show and notify_permission run on worker threads; notify_close,
// notify_clear, on_click and the exit withdrawal on the main thread.
class NotifyService {
public:
    explicit NotifyService(ShellState& state) : m_state(state) {}

    Result<void> notify_show(platform::App& app, std::string_view label, NotifyShowArgs args);
    void notify_close(platform::App& app, std::string_view label, const std::string& id);
    void notify_clear(platform::App& app, std::string_view label,
                      const std::optional<std::string>& tag);
    std::string notify_permission(platform::App& app, std::string_view label, bool request);

    // A click, on the main thread: brings the main window forward (with the
    // desktop's activation token when there is one), then lets the page's
    // script dispatch "click" on its notification of that id.
    void on_click(platform::App& app, const std::string& id, const std::string& token);

    // Sends the notification server's clicks to on_click. Main thread, once.
    void connect(platform::App& app);

    ToastPresenter& presenter() { return m_presenter; }
    PushState& push() { return m_push; }

private:
    ShellState& m_state;
    RateWindow m_rate;
    ToastPresenter m_presenter;
    PushState m_push;
};

// Fills the notify_show, notify_close, notify_clear, notify_permission and
// push_live entries of the command table.
void add_notify_bodies(CommandBodies& bodies, NotifyService& service);

// The "velmorin-notify" extension: hands the page notification script to
// every web view, connects the clicks at setup, withdraws every toast at exit.
platform::Extension notify_extension(NotifyService& service, std::string init_script);

}  // namespace velmorin
