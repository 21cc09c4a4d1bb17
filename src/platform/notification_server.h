// The desktop's notification server.
//
// Contract: show() and available() may be called from worker threads and may
// block briefly on the server; close() from any thread. on_click is called on
// the main thread with the id that show() returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "result.h"

namespace velmorin::platform {

struct DesktopNotification {
    std::string summary;
    std::string body;
    bool silent = false;
    // A notification of ours still on screen to replace, or 0.
    std::uint32_t replaces_id = 0;
};

class NotificationServer {
public:
    virtual ~NotificationServer() = default;
    virtual Result<std::uint32_t> show(const DesktopNotification& n) = 0;
    virtual void close(std::uint32_t id) = 0;
    // True while a server answers.
    virtual bool available() = 0;

    std::function<void(std::uint32_t id)> on_click;
};

}  // namespace velmorin::platform
