/*
 * Keeps a web view's main page coming back after network outages by feeding two event sources into
 * a ReconnectPolicy: GLib's default network monitor and the view's own load signals. Network
 * failures are reported with their URI and finished real loads as successes, while the finish of
 * WebKit's error page is not counted. When a connectivity change makes the policy hand back a URL,
 * the view loads it. Each watcher is owned through the view's object data, so it is deleted along
 * with the view.
 */
#include "platform/gtk/gtk_reconnect.h"

#include <string>

#include "log.h"
#include "reconnect.h"

namespace velmorin::gtk {

namespace {

// LIMITED, PORTAL and FULL connectivity all count as Online; only an unavailable network or LOCAL
// gives Offline.
Connectivity connectivity_of(GNetworkMonitor* monitor) {
    // A network with only local reach cannot serve the application either.
    return g_network_monitor_get_network_available(monitor) &&
                   g_network_monitor_get_connectivity(monitor) != G_NETWORK_CONNECTIVITY_LOCAL
               ? Connectivity::Online
               : Connectivity::Offline;
}

// Failures of the connection itself, not refusals of ours nor answers of the server.
bool is_network_failure(const GError* error) {
    if (!error) return false;
    // Cancellations, unknown protocols and missing files are refusals rather than lost
    // connections; every other WebKit network code counts.
    if (error->domain == WEBKIT_NETWORK_ERROR)
        return error->code != WEBKIT_NETWORK_ERROR_CANCELLED &&
               error->code != WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL &&
               error->code != WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST;
    // GIO and resolver errors count as network failures; any other domain, such as policy or
    // plugin errors, does not.
    return error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR;
}

class Watcher {
public:
    // Takes its own reference on the monitor, released in the destructor, and seeds the policy
    // with the connectivity at the moment of construction.
    Watcher(WebKitWebView* view, GNetworkMonitor* monitor)
        : m_view(view),
          m_monitor(G_NETWORK_MONITOR(g_object_ref(monitor))),
          m_policy(connectivity_of(monitor)) {
        // The kernel-route monitor says so with network-changed, the network
        // manager's only through its properties.
        auto* changed = G_CALLBACK(+[](GNetworkMonitor* source, gboolean, gpointer self) {
            static_cast<Watcher*>(self)->network_changed(source);
        });
        auto* notified = G_CALLBACK(+[](GNetworkMonitor* source, GParamSpec*, gpointer self) {
            static_cast<Watcher*>(self)->network_changed(source);
        });
        // The three handler ids are kept because the default monitor is shared and outlives this
        // watcher; the view's handlers are not kept since the view goes away with it.
        m_monitor_handlers[0] = g_signal_connect(m_monitor, "network-changed", changed, this);
        m_monitor_handlers[1] =
            g_signal_connect(m_monitor, "notify::network-available", notified, this);
        m_monitor_handlers[2] = g_signal_connect(m_monitor, "notify::connectivity", notified, this);
        g_signal_connect(view, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri,
                                        GError* error, gpointer self) -> gboolean {
                             static_cast<Watcher*>(self)->load_failed(uri, error);
                             // FALSE lets WebKit go on to its default handling, which is what puts
                             // up its error page.
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             static_cast<Watcher*>(self)->load_changed(event);
                         }),
                         this);
    }

    ~Watcher() {
        for (gulong handler : m_monitor_handlers) g_signal_handler_disconnect(m_monitor, handler);
        g_object_unref(m_monitor);
    }

    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    // Any of the three monitor signals lands here, and connectivity is recomputed from the monitor
    // rather than taken from the signal's arguments.
    void network_changed(GNetworkMonitor* monitor) {
        const auto now = connectivity_of(monitor);
        if (auto url = m_policy.connectivity_changed(now)) {
            log_line("the network is back; loading the main page again");
            webkit_web_view_load_uri(m_view, url->c_str());
        }
    }

    void load_failed(const char* uri, const GError* error) {
        // Set for every failure, including cancellations and non-network errors, so that the
        // LOAD_FINISHED that follows is never counted as a success.
        m_failed = true;
        if (!uri || !is_network_failure(error)) return;
        m_policy.load_failed(uri);
        // WebKit shows its error page next, as a load of its own.
        m_error_page_next = true;
    }

    // Trace of a network failure: load_failed sets both flags; that load's FINISHED is skipped
    // because m_failed is set; the error page's STARTED clears m_failed; its FINISHED consumes
    // m_error_page_next. Only the next clean load reaches load_succeeded.
    void load_changed(WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_STARTED) {
            m_failed = false;
            return;
        }
        if (event != WEBKIT_LOAD_FINISHED || m_failed) return;
        if (m_error_page_next) {
            m_error_page_next = false;
            return;
        }
        m_policy.load_succeeded();
    }

    WebKitWebView* m_view;
    GNetworkMonitor* m_monitor;
    gulong m_monitor_handlers[3] = {};
    ReconnectPolicy m_policy;
    bool m_failed = false;
    bool m_error_page_next = false;
};

}  // namespace

void reload_when_online(WebKitWebView* view) {
    // The watcher is deleted through the data destructor below when the view is finalized or the
    // key is replaced.
    auto* watcher = new Watcher(view, g_network_monitor_get_default());
    // Dies with the view; the view's own handlers go with it.
    g_object_set_data_full(G_OBJECT(view), "velmorin-reconnect", watcher,
                           +[](gpointer data) { delete static_cast<Watcher*>(data); });
}

}  // namespace velmorin::gtk
