// Notification threads, and the two checks that every notification, badge and
// push command shares: who may call, and what an id or tag may hold.
#pragma once

#include <string_view>

namespace velmorin {

// Only the main window's web view is served; call and view windows carry the
// same page script but never reach the desktop's notifications.
bool passes_caller_check(std::string_view label);

// 1 to 100 characters, each an ASCII letter or digit, ".", "_", ":" or "-".
// Such a text needs no escaping in a script, a markup text or a D-Bus string.
bool satisfies_token_rule(std::string_view text);

// The thread of a tag holds the notification whose id is the tag itself and
// every one whose id begins with the tag followed by ".".
bool is_thread_member(std::string_view id, std::string_view tag);

}  // namespace velmorin
