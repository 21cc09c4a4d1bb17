/*
 * Shows one tray icon by exporting a StatusNotifierItem and a dbusmenu object on the session bus,
 * both answered from GtkTray's fields through GDBus vtables. create() must run first: it snapshots
 * the id, tooltip and menu, builds the icon pixmaps, registers both objects and watches the
 * StatusNotifierWatcher name so the item registers each time a watcher appears. Menu ids are 0 for
 * the root and i+1 for entry i of m_menu, and entries with an empty id are separators. Activations
 * and clicks are posted to the app's loop instead of running inside the bus callback.
 */
#include "platform/gtk/gtk_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_badge.h"

namespace velmorin::gtk {

namespace {

// Fixed object paths; create() refuses a second call, so one tray never registers them twice.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The menu is built once and never changes.
constexpr guint32 kMenuRevision = 1;
// Panels draw the icon from these; larger ones only cost bus traffic.
constexpr int kLargestPixmap = 128;

// Parsed once into m_node by create(); each registration looks up one interface here by name, and
// the vtables answer exactly the methods and properties it declares.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Menu texts use "&" before the access key; the menu protocol uses "_".
std::string menu_label(const std::string& text) {
    // "&File" becomes "_File", "A&&B" becomes "A&B", "a_b" becomes "a__b" so an underscore is not
    // taken as an access key, and a trailing "&" becomes "_".
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                label += '&';
                ++i;
            } else {
                label += '_';
            }
        } else if (text[i] == '_') {
            label += "__";
        } else {
            label += text[i];
        }
    }
    return label;
}

// One icon as the item's pixmap: ARGB32 in network byte order.
GVariant* pixmap(GdkPixbuf* icon) {
    // Rows start at the rowstride, which may be wider than width*channels. Only bytes 0–2, plus
    // byte 3 when there is alpha, are read as R, G, B, A. An RGBA pixel (10,20,30,40) becomes
    // 40,10,20,30; an opaque RGB one gets 255 in front.
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    const int channels = gdk_pixbuf_get_n_channels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const bool alpha = gdk_pixbuf_get_has_alpha(icon);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        const guchar* p = pixels + static_cast<std::size_t>(row) * stride;
        for (int column = 0; column < width; ++column, p += channels) {
            argb.push_back(alpha ? p[3] : 255);
            argb.push_back(p[0]);
            argb.push_back(p[1]);
            argb.push_back(p[2]);
        }
    }
    // g_variant_new_fixed_array copies the bytes, so the local vector may go out of scope.
    return g_variant_new("(ii@ay)", width, height,
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(),
                                                   1));
}

// Returned floating, so each caller's container or GDBus reply takes ownership.
GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// An absent or empty name list means every property. The strv is a shallow copy whose strings
// belong to the variant, hence g_free rather than g_strfreev.
bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    const char** list = g_variant_get_strv(names, nullptr);
    bool found = g_strv_contains(list, name);
    g_free(list);
    return found;
}

}  // namespace

GtkTray::GtkTray(GtkApp& app) : m_app(app) {}

// Cancels the pending registration call, stops the name watch so watcher_appeared can no longer
// reach this tray, then unregisters both objects so no vtable callback gets the dangling pointer,
// and only then drops the bus.
GtkTray::~GtkTray() {
    if (m_cancellable) {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
    }
    if (m_watch) g_bus_unwatch_name(m_watch);
    if (m_bus) {
        if (m_item_object) g_dbus_connection_unregister_object(m_bus, m_item_object);
        if (m_menu_object) g_dbus_connection_unregister_object(m_bus, m_menu_object);
        g_object_unref(m_bus);
    }
    if (m_node) g_dbus_node_info_unref(m_node);
    if (m_pixmaps) g_variant_unref(m_pixmaps);
}

Result<void> GtkTray::create(const platform::TraySpec& props) {
    if (m_created) return make_error("the tray icon exists already");
    // Set before anything can fail, so even a failed create blocks a second attempt and exists()
    // then reports the id.
    m_created = true;
    m_id = props.id;
    m_tooltip = props.tooltip;
    m_menu = props.menu;

    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // Icons wider than kLargestPixmap are skipped, but every pixbuf is released: from 16, 32, 64
    // and 256 pixel icons, three pixmaps are kept.
    for (GdkPixbuf* icon : load_app_icons(m_app.config())) {
        if (gdk_pixbuf_get_width(icon) <= kLargestPixmap)
            g_variant_builder_add_value(&pixmaps, pixmap(icon));
        g_object_unref(icon);
    }
    // Sunk into a strong reference; item_property hands out extra references to this one value.
    m_pixmaps = g_variant_ref_sink(g_variant_builder_end(&pixmaps));

    // No session bus: the shell runs on without a tray icon.
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // With m_bus null, m_item_object stays null too, which is what keeps set_tooltip from
    // emitting.
    if (!m_bus) return ok();

    m_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (!m_node) return make_error("the tray's bus interfaces are malformed");
    // Every callback receives `this`, so the tray must outlive both registrations, which the
    // destructor guarantees by unregistering them.
    static const GDBusInterfaceVTable item_vtable = {call_item, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {call_menu, menu_property, nullptr, {}};
    GError* error = nullptr;
    m_item_object = g_dbus_connection_register_object(
        m_bus, kItemPath, g_dbus_node_info_lookup_interface(m_node, kItemInterface),
        &item_vtable, this, nullptr, &error);
    // The menu is tried only after the item succeeded, so `error` holds whichever registration
    // failed first; a failed menu leaves the item registered until the destructor.
    if (m_item_object)
        m_menu_object = g_dbus_connection_register_object(
            m_bus, kMenuPath, g_dbus_node_info_lookup_interface(m_node, kMenuInterface),
            &menu_vtable, this, nullptr, &error);
    if (!m_item_object || !m_menu_object) {
        std::string text = error ? error->message : "the tray icon could not be exported";
        g_clear_error(&error);
        return make_error(text);
    }
    // Revision kMenuRevision with parent 0 announces the whole tree.
    g_dbus_connection_emit_signal(m_bus, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", kMenuRevision, 0), nullptr);

    // The panel may not be there yet, or may restart: register whenever its
    // watcher appears.
    m_cancellable = g_cancellable_new();
    // The appeared callback also runs at once if the watcher already owns the name.
    m_watch = g_bus_watch_name_on_connection(m_bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             watcher_appeared, nullptr, this, nullptr);
    return ok();
}

bool GtkTray::exists(const std::string& id) const {
    return m_created && id == m_id;
}

// Unknown ids are errors; unchanged text emits nothing. Without a bus the text is still stored.
// NewToolTip carries no data, so panels reread the ToolTip property.
Result<void> GtkTray::set_tooltip(const std::string& id, const std::string& text) {
    if (!exists(id)) return make_error("no tray icon has the id " + id);
    if (text == m_tooltip) return ok();
    m_tooltip = text;
    if (m_item_object)
        g_dbus_connection_emit_signal(m_bus, nullptr, kItemPath, kItemInterface, "NewToolTip",
                                      nullptr, nullptr);
    return ok();
}

void GtkTray::watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    tray->register_with_watcher();
    // Registration is sent before the optional hook runs.
    if (tray->on_watcher_appeared) tray->on_watcher_appeared();
}

void GtkTray::register_with_watcher() {
    const char* unique_name = g_dbus_connection_get_unique_name(m_bus);
    // Null when the connection is not to a message bus, in which case there is no name to
    // register.
    if (!unique_name) return;
    // The reply only tells whether this panel shows us; nothing waits for it.
    g_dbus_connection_call(
        m_bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
        "RegisterStatusNotifierItem", g_variant_new("(s)", unique_name), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            // Errors here include the cancellation done by the destructor; all are dropped.
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                            &error);
            if (reply) g_variant_unref(reply);
            // A watcher that vanished before answering registers us again
            // when it comes back.
            g_clear_error(&error);
        },
        nullptr);
}

GVariant* GtkTray::tooltip_value() const {
    // Icon name, pixmaps, title, description: the tooltip text goes in the title slot and the rest
    // stays empty.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), m_tooltip.c_str(), "");
}

void GtkTray::call_item(GDBusConnection*, const char*, const char*, const char*,
                        const char* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    // The panel's call is answered before the window moves.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::strcmp(method, "Activate") == 0) {
        // The lambda keeps a raw tray pointer, so the tray must still exist when the loop runs it;
        // the id is read at that moment, not at the click.
        tray->m_app.loop().post([tray] {
            if (tray->on_activate) tray->on_activate(tray->m_id);
        });
    }
    // ContextMenu: the panel shows the exported menu itself. SecondaryActivate
    // and Scroll have no meaning for this icon.
}

// Values are returned floating and GDBus takes them over; Id falls back to "main" when the
// configured identifier is empty.
GVariant* GtkTray::item_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError** error, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string(tray->m_app.config().identifier.empty()
                                        ? "main"
                                        : tray->m_app.config().identifier.c_str());
    if (property == "Title") return g_variant_new_string(tray->m_app.config().product_name.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap")
        return tray->m_pixmaps ? g_variant_ref(tray->m_pixmaps) : empty_pixmaps();
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return empty_pixmaps();
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName")
        return g_variant_new_string("");
    if (property == "ToolTip") return tray->tooltip_value();
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

bool GtkTray::has_menu_id(int id) const {
    // With three entries, ids 0 to 3 are valid; -1 and 4 are not.
    return id >= 0 && id <= static_cast<int>(m_menu.size());
}

GVariant* GtkTray::menu_item_properties(int id, GVariant* names) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // Unwanted values are sunk and released at once, since they were created floating and would
    // otherwise leak.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&properties, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (id == 0) {
        add("children-display", g_variant_new_string("submenu"));
    } else {
        // Callers must check has_menu_id first; id 0 never reaches this index.
        const platform::MenuItem& item = m_menu[id - 1];
        if (item.id.empty()) {
            add("type", g_variant_new_string("separator"));
        } else {
            add("label", g_variant_new_string(menu_label(item.text).c_str()));
            add("enabled", g_variant_new_boolean(TRUE));
        }
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&properties);
}

// The tree has only one level: the root lists every entry, and entries have no children. A depth
// of -1 is unlimited and 0 gives the root alone. With two entries, GetLayout(0, -1) yields (0,
// {children-display}, [v(1,…,[]), v(2,…,[])]).
GVariant* GtkTray::menu_layout(int id, int depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (int child = 1; child <= static_cast<int>(m_menu.size()); ++child)
            g_variant_builder_add(&children, "v", menu_layout(child, depth - 1, names));
    }
    return g_variant_new("(i@a{sv}av)", id, menu_item_properties(id, names), &children);
}

// True means the id is known; only an unknown id is an error, even for unhandled events or
// separators.
bool GtkTray::menu_event(int id, const char* event) {
    if (!has_menu_id(id)) return false;
    if (id == 0 || std::strcmp(event, "clicked") != 0) return true;
    const std::string item_id = m_menu[id - 1].id;
    if (item_id.empty()) return true;
    GtkApp& app = m_app;
    // The entry id is copied into the task, while the app is captured by reference.
    app.loop().post([&app, item_id] { app.builder().menu_event(app, item_id); });
    return true;
}

void GtkTray::call_menu(GDBusConnection*, const char*, const char*, const char*,
                        const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const std::string name = method;
    auto unknown_id = [invocation](int id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu entry has the id %d", id);
    };
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (tray->has_menu_id(parent)) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision,
                                          tray->menu_layout(parent, depth, names)));
        } else {
            unknown_id(parent);
        }
        // The @as form gave a new reference to the names, released here.
        g_variant_unref(names);
    } else if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        const gint32* list = static_cast<const gint32*>(
            g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        // No ids asks for every entry.
        std::vector<int> wanted_ids(list, list + count);
        if (wanted_ids.empty()) {
            for (int id = 0; id <= static_cast<int>(tray->m_menu.size()); ++id)
                wanted_ids.push_back(id);
        }
        // Unknown ids are skipped silently instead of failing the whole call.
        for (int id : wanted_ids) {
            if (tray->has_menu_id(id))
                g_variant_builder_add(&result, "(i@a{sv})", id,
                                      tray->menu_item_properties(id, names));
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(a(ia{sv}))", &result));
        g_variant_unref(ids);
        g_variant_unref(names);
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const char* property = nullptr;
        // &s borrows the string from `parameters`, which outlives this call.
        g_variant_get(parameters, "(i&s)", &id, &property);
        GVariant* value = nullptr;
        if (tray->has_menu_id(id)) {
            // All properties are built and one is picked out, so a name the entry lacks, such as
            // "label" on the root (id 0), returns an error.
            GVariant* all = g_variant_ref_sink(tray->menu_item_properties(id, nullptr));
            value = g_variant_lookup_value(all, property, nullptr);
            g_variant_unref(all);
        }
        if (value) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s on entry %d", property, id);
        }
    } else if (name == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        // The nullptr targets skip the event's data and timestamp.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (tray->menu_event(id, event))
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            unknown_id(id);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event = nullptr;
        // Every known id is handled and each unknown one is listed in idErrors; one bad entry does
        // not stop the rest.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!tray->menu_event(id, event)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (name == "AboutToShow") {
        // The menu never changes, so no refresh is ever needed.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            if (!tray->has_menu_id(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(ids);
        // updatesNeeded is always empty for the same reason; only unknown ids are reported.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32,
                                                                     nullptr, 0),
                                      &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                              G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

GVariant* GtkTray::menu_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError** error, gpointer) {
    const std::string property = name;
    // Protocol version 3, with fixed answers for every property.
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

}  // namespace velmorin::gtk
