#include "platform/gtk/gtk_badge.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <system_error>

#include "config.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_windows.h"

namespace velmorin::gtk {

namespace {

// The composed window icon: the app icon at this size with the badge on its
// bottom-right quarter.
constexpr int kBadgedIconSize = 128;

bool is_png(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}

bool holds_icons(const std::filesystem::path& root, const Config& config) {
    std::error_code ignored;
    for (const auto& name : config.icons) {
        if (is_png(name) && std::filesystem::is_regular_file(root / name, ignored)) return true;
    }
    return false;
}

// The source tree of this build: set by the build, else read off this file's
// own path (src/platform/gtk/ under the root).
std::filesystem::path source_root() {
#ifdef VELMORIN_SOURCE_DIR
    return std::filesystem::path(VELMORIN_SOURCE_DIR);
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
#endif
}

// The straight-alpha RGBA image as a premultiplied cairo surface.
cairo_surface_t* overlay_surface(const platform::RgbaImage& image) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.size, image.size);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < image.size; ++row) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
        for (int column = 0; column < image.size; ++column) {
            const std::uint8_t* in =
                &image.pixels[(static_cast<std::size_t>(row) * image.size + column) * 4];
            const std::uint32_t alpha = in[3];
            auto premultiply = [alpha](std::uint32_t channel) {
                return (channel * alpha + 127) / 255;
            };
            out[column] = alpha << 24 | premultiply(in[0]) << 16 | premultiply(in[1]) << 8 |
                          premultiply(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The base icon with the overlay scaled into its bottom-right quarter; with
// no base icon, a plain square stands in for it.
GdkPixbuf* compose(GdkPixbuf* base, const platform::RgbaImage& overlay) {
    const int size = kBadgedIconSize;
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(canvas);
    if (base) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(base, size, size, GDK_INTERP_BILINEAR);
        gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
        cairo_paint(cr);
        g_object_unref(scaled);
    } else {
        cairo_set_source_rgb(cr, 0.42, 0.32, 0.9);
        cairo_paint(cr);
    }
    cairo_surface_t* badge = overlay_surface(overlay);
    const double half = size / 2.0;
    cairo_translate(cr, half, half);
    cairo_scale(cr, half / overlay.size, half / overlay.size);
    cairo_set_source_surface(cr, badge, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(badge);
    GdkPixbuf* result = gdk_pixbuf_get_from_surface(canvas, 0, 0, size, size);
    cairo_surface_destroy(canvas);
    return result;
}

}  // namespace

std::optional<std::filesystem::path> icon_root(const Config& config) {
    std::vector<std::filesystem::path> candidates;
    if (config.development_build) candidates.push_back(source_root());
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back(exe.parent_path().parent_path() / "share" / "velmorin");
    for (const auto& root : candidates) {
        if (holds_icons(root, config)) return root;
    }
    return std::nullopt;
}

namespace {

std::vector<GdkPixbuf*> decode_app_icons(const Config& config) {
    std::vector<GdkPixbuf*> icons;
    auto root = icon_root(config);
    if (!root) return icons;
    for (const auto& name : config.icons) {
        if (!is_png(name)) continue;
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file((*root / name).c_str(), nullptr))
            icons.push_back(icon);
    }
    std::sort(icons.begin(), icons.end(), [](GdkPixbuf* a, GdkPixbuf* b) {
        return gdk_pixbuf_get_width(a) < gdk_pixbuf_get_width(b);
    });
    return icons;
}

}  // namespace

std::vector<GdkPixbuf*> load_app_icons(const Config& config) {
    // Decoded once: the window icons and the tray take the same images, and
    // both are made on the start-up path. Main thread only.
    static const std::vector<GdkPixbuf*> decoded = decode_app_icons(config);
    std::vector<GdkPixbuf*> icons;
    for (GdkPixbuf* icon : decoded) icons.push_back(GDK_PIXBUF(g_object_ref(icon)));
    return icons;
}

GtkBadgeTarget::GtkBadgeTarget(GtkApp& app) : m_app(app) {}

GtkBadgeTarget::~GtkBadgeTarget() {
    if (m_base_icon) g_object_unref(m_base_icon);
}

void GtkBadgeTarget::install_default_icons() {
    std::vector<GdkPixbuf*> icons = load_app_icons(m_app.config());
    GList* list = nullptr;
    for (GdkPixbuf* icon : icons) {
        list = g_list_append(list, icon);
        if (gdk_pixbuf_get_width(icon) <= kBadgedIconSize) {
            if (m_base_icon) g_object_unref(m_base_icon);
            m_base_icon = GDK_PIXBUF(g_object_ref(icon));
        }
    }
    if (list) gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

Result<void> GtkBadgeTarget::set_overlay(const platform::RgbaImage& image) {
    if (image.size < 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.size) * image.size * 4)
        return make_error("the overlay image has the wrong size");
    m_overlay = image;
    auto main = static_cast<GtkWindows&>(m_app.windows()).find("main");
    if (!main || !main->window()) return make_error("no main window");
    if (image.size == 0) {
        // Back to the default icon list: the plain application icon.
        gtk_window_set_icon(main->window(), nullptr);
        return ok();
    }
    GdkPixbuf* badged = compose(m_base_icon, image);
    if (!badged) return make_error("the badge could not be drawn");
    gtk_window_set_icon(main->window(), badged);
    g_object_unref(badged);
    return ok();
}

Result<void> GtkBadgeTarget::set_count(std::uint32_t count) {
    m_count = count;
    m_count_sent = true;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return make_error("no session bus");
    const std::string uri = "application://" + m_app.config().identifier + ".desktop";
    const std::string path =
        "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count",
                          g_variant_new_int64(static_cast<gint64>(count)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    GError* error = nullptr;
    gboolean sent = g_dbus_connection_emit_signal(
        bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", uri.c_str(), &properties), &error);
    g_object_unref(bus);
    if (!sent) {
        std::string text = error ? error->message : "the launcher update was not sent";
        g_clear_error(&error);
        return make_error(text);
    }
    return ok();
}

void GtkBadgeTarget::reapply() {
    if (m_overlay.size > 0) {
        platform::RgbaImage overlay = m_overlay;
        (void)set_overlay(overlay);
    }
    if (m_count_sent) (void)set_count(m_count);
}

}  // namespace velmorin::gtk
