// The build-time configuration: identity, addresses, the main window, the
// security settings, update settings and icons. Compiled in; nothing reads a
// configuration file at run time and nothing changes these values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmorin {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    // Files dragged onto the window reach the page as web drag-and-drop.
    bool native_drag_drop = false;
    bool zoom_hotkeys = true;
};

struct UpdateSettings {
    std::vector<std::string> endpoints;
    // Base64 of the two-line minisign public-key file.
    std::string public_key;
    bool require_signed_version = true;
    std::string windows_install_mode;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    // The frontend address; absent means every navigation is allowed and
    // every new-window request refused.
    std::optional<std::string> app_url;
    std::string dev_url;
    bool development_build = true;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    // Windows granted the shell's default permission sets.
    std::vector<std::string> capability_windows;
    UpdateSettings updates;
    std::vector<std::string> icons;

    const WindowConfig* window(std::string_view label) const;
};

// The configuration compiled into this build.
const Config& build_config();

}  // namespace velmorin
