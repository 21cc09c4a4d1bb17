/*
 * Builds the compiled-in Config from literals and build_values constants: one main window at the
 * app address, the content security policy, update endpoint and key, and icons. build_config
 * creates it on first call; Config::window looks windows up by label.
 */
#include "config.h"

#include "build_values.h"

namespace velmorin {

// Linear search by exact label; answers a pointer into windows, or null when no window has that
// label.
const WindowConfig* Config::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

namespace {

Config make_config() {
    Config c;
    c.product_name = "Velmorin";
    c.version = "1.0.35";
    c.identifier = build_values::identifier;
    c.development_build = build_values::development;
    c.dev_url = "http://127.0.0.1:5173/";
    c.app_url = std::string(build_values::app_url);

    WindowConfig main;
    main.label = "main";
    // Dereferences app_url, which was set just above, so the main window opens the build's app
    // address.
    main.url = *c.app_url;
    main.title = c.product_name;
    main.width = 1280;
    main.height = 800;
    main.min_width = 720;
    main.min_height = 480;
    c.windows.push_back(main);

    c.content_security_policy =
        "default-src 'self'; connect-src 'self' ws: wss: http: https:; "
        "img-src 'self' data: https:; style-src 'self' 'unsafe-inline'";
    c.capability_windows = {"main"};

    c.updates.endpoints = {std::string(build_values::update_endpoint)};
    c.updates.public_key = build_values::update_public_key;
    c.updates.require_signed_version = true;
    c.updates.windows_install_mode = "passive";

    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
               "icons/icon.icns", "icons/icon.ico"};
    return c;
}

}  // namespace

const Config& build_config() {
    // A function-local static is initialized once, thread-safely, on the first call; every later
    // call returns the same object.
    static const Config config = make_config();
    return config;
}

}  // namespace velmorin
