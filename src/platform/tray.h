// The tray icon and its menu.
//
// Contract: main thread only. Menu clicks reach the application's menu-event
// handler with the item id; on_activate (the left click) is called on the
// main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace velmorin::platform {

struct MenuItem {
    // Empty for a separator.
    std::string id;
    std::string text;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuItem> menu;
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual Result<void> create(const TraySpec& props) = 0;
    // False when no tray icon has the id.
    virtual bool exists(const std::string& id) const = 0;
    virtual Result<void> set_tooltip(const std::string& id, const std::string& text) = 0;

    std::function<void(const std::string& id)> on_activate;
};

}  // namespace velmorin::platform
