// The peer of the shell in the start-up, memory, bridge and idle benchmarks:
// the least a GTK program needs to show a page, a GtkWindow of the shell's
// size holding one WebKitWebView with WebKit's defaults, and nothing of the
// shell (no tray, no bus name, no web extension, no start-up scripts).
//
// Two things it shares with the shell so the runs compare like with like:
// closing the window hides it (the idle benchmark hides both that way), and
// SIGTERM ends the main loop. For the bridge benchmark the page can call
//   await window.webkit.messageHandlers.bench.postMessage({nonce: "x"})
// which answers "pong:x": a bare script-message round trip with a reply.
//
// Usage: velmorin_bare_webview ADDRESS
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

gboolean on_bench_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer) {
    std::string answer = "pong:";
    if (jsc_value_is_object(value)) {
        JSCValue* nonce = jsc_value_object_get_property(value, "nonce");
        if (jsc_value_is_string(nonce)) {
            char* text = jsc_value_to_string(nonce);
            answer += text;
            g_free(text);
        }
        g_object_unref(nonce);
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* view = webkit_web_view_new();
    WebKitUserContentManager* content =
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_signal_connect(content, "script-message-with-reply-received::bench",
                     G_CALLBACK(on_bench_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench",
                                                                           nullptr);

    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    g_unix_signal_add(
        SIGTERM, +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}
