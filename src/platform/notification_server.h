// The desktop's notification server.
//
// Contract:
// - show() runs on a worker thread and may wait a few seconds on the server;
//   it answers the server's id for the notification, or an error text.
// - close() may run on any thread, the main thread included, and never waits
//   on the server: the request is sent and its answer is not read.
// - available() runs on a worker thread and waits at most a couple of seconds.
// - on_click is called on the main thread (the backend posts it there) once
//   the user activates a notification that this process showed, with the id
//   that show() returned and the activation token the server sent for it
//   (empty when it sent none). Its owner sets it on the main thread before
//   the first show().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace velmorin::platform {

struct DesktopNotification {
    // Cleaned plain text; the backend escapes whatever its server would read
    // as markup.
    std::string summary;
    std::string body;
    bool silent = false;
    // A notification of ours still on screen to replace, or 0.
    std::uint32_t replaces_id = 0;
    // The toast keys and content template. Servers that group or tag by
    // their own keys read them; the freedesktop server has no use for them.
    std::string tag;
    std::string group;
    std::string_view toast_template;
};

class NotificationServer {
public:
    virtual ~NotificationServer() = default;
    virtual Result<std::uint32_t> show(const DesktopNotification& n) = 0;
    virtual void close(std::uint32_t id) = 0;
    // True while a server answers.
    virtual bool available() = 0;

    std::function<void(std::uint32_t id, std::string activation_token)> on_click;
};

}  // namespace velmorin::platform
