// Push deduplication and the push state: the message ids already let through,
// the page's report that it is live, and the three push commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "notify_toast.h"
#include "platform/app.h"

namespace velmorin {

enum class MessageSeen { Before, New };

// Process-wide, created empty; one lock, held only for a comparison and an
// update and never together with the rate-window or registry locks.
class PushState {
public:
    static constexpr std::size_t kShownMessagesMax = 200;

    // Compares the id with every remembered one (exact bytes). A new id is
    // remembered at once, the oldest forgotten beyond 200.
    MessageSeen check_and_record(std::string_view message);

    void set_live(std::optional<std::chrono::steady_clock::time_point> since);
    // Written by push_live and read by nothing on this platform.
    std::optional<std::chrono::steady_clock::time_point> live() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::string> m_shown_messages;
    std::optional<std::chrono::steady_clock::time_point> m_live;
};

// push_live: the main web view's report sets the live time (now, or none).
void push_live(platform::App& app, PushState& state, std::string_view label, bool live);

// push_token and push_take answer JSON null: this platform has no push
// channel, so no registration token or pending response ever exists.
std::string push_token(PushState& state, std::string_view label);
std::string push_take(PushState& state, std::string_view label);

// At exit no toast of the application may stay behind: every one goes,
// whatever the server answers.
void withdraw_at_exit(platform::App& app, ToastPresenter& presenter);

}  // namespace velmorin
