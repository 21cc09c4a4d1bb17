/*
 * Shared push state sits behind one mutex: the ids of messages already let through, a bounded
 * first-in-first-out list, and the live time. Only callers passing passes_caller_check may change
 * that live time.
 */
#include "push.h"

#include "notify_tags.h"

namespace velmorin {

// Checking and recording under one lock means two threads offering the same new id cannot both get
// New.
MessageSeen PushState::check_and_record(std::string_view message) {
    std::lock_guard lock(m_lock);
    for (const auto& seen : m_shown_messages)
        if (seen == message) return MessageSeen::Before;
    m_shown_messages.emplace_back(message);
    while (m_shown_messages.size() > kShownMessagesMax) m_shown_messages.pop_front();
    return MessageSeen::New;
}

void PushState::set_live(std::optional<std::chrono::steady_clock::time_point> since) {
    std::lock_guard lock(m_lock);
    m_live = since;
}

std::optional<std::chrono::steady_clock::time_point> PushState::live() const {
    std::lock_guard lock(m_lock);
    return m_live;
}

void push_live(platform::App& app, PushState& state, std::string_view label, bool live) {
    // A label that fails the check leaves the live time as it was.
    if (!passes_caller_check(label)) return;
    if (live)
        state.set_live(app.clock().monotonic());
    else
        state.set_live(std::nullopt);
}

std::string push_token(PushState&, std::string_view) {
    return "null";
}

std::string push_take(PushState&, std::string_view) {
    return "null";
}

void withdraw_at_exit(platform::App& app, ToastPresenter& presenter) {
    presenter.toast_clear(app.notifications(), std::nullopt);
}

}  // namespace velmorin
