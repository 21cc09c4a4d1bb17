// Internal to the GTK backend: the application icons, and the unread badge on
// the main window's icon and on the desktop's launcher entry.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/badge_target.h"

namespace velmorin {
struct Config;
}

namespace velmorin::gtk {

class GtkApp;

// The folder that holds the configuration's icon paths ("icons/32x32.png"):
// the source tree for a development build, else <prefix>/share/velmorin next
// to the installed binary. Absent when neither has the icons.
std::optional<std::filesystem::path> icon_root(const Config& config);

// The configuration's PNG icons that could be loaded, smallest first. The
// caller owns the references.
std::vector<GdkPixbuf*> load_app_icons(const Config& config);

class GtkBadgeTarget final : public platform::BadgeTarget {
public:
    explicit GtkBadgeTarget(GtkApp& app);
    ~GtkBadgeTarget() override;
    GtkBadgeTarget(const GtkBadgeTarget&) = delete;
    GtkBadgeTarget& operator=(const GtkBadgeTarget&) = delete;

    // Gives every window the plain application icon; call once the display
    // is open.
    void install_default_icons();

    Result<void> set_overlay(const platform::RgbaImage& image) override;
    Result<void> set_count(std::uint32_t count) override;

    // The desktop's panel came back: send the last overlay and count again.
    void reapply();

private:
    GtkApp& m_app;
    // The largest icon up to 128 px, the base the overlay is drawn on.
    GdkPixbuf* m_base_icon = nullptr;
    platform::RgbaImage m_overlay;
    std::uint32_t m_count = 0;
    bool m_count_sent = false;
};

}  // namespace velmorin::gtk
