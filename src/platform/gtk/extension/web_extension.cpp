// The web process side of the invoke bridge, loaded by WebKit into every web
// process of the shell's context. It gives the top-level document of each
// page window.__velmorin and carries its calls to the page's own web view as
// user messages. Frames other than the main frame get nothing. A message sent
// from here arrives on the web view of the page that sent it, so the UI
// process knows the caller's window for certain; the address sent along is
// that of the calling document, which is the main frame's current one.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gtk/bridge_protocol.h"

namespace {

namespace protocol = velmorin::gtk::bridge_protocol;

// Transport failures, as JSON strings for the page's rejection.
constexpr char kNoAnswer[] = "\"the shell did not answer\"";
constexpr char kDocumentGone[] = "\"the calling document is gone\"";

// The page-side glue from scripts/bridge.js: a function of the native sender.
std::string* g_glue = nullptr;

// One per main-frame document: the page and frame its calls belong to.
struct Binding {
    GWeakRef page;
    GWeakRef frame;
};

void free_binding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    g_weak_ref_clear(&binding->page);
    g_weak_ref_clear(&binding->frame);
    delete binding;
}

void settle(JSCValue* done, bool resolved, const char* json) {
    JSCValue* result =
        jsc_value_function_call(done, G_TYPE_BOOLEAN, resolved, G_TYPE_STRING, json, G_TYPE_NONE);
    if (result) g_object_unref(result);
    // The glue catches its own failures; nothing of ours stays pending.
    jsc_context_clear_exception(jsc_value_get_context(done));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* done = JSC_VALUE(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyFormat))) {
        gboolean resolved = FALSE;
        const char* json = nullptr;
        g_variant_get(parameters, "(b&s)", &resolved, &json);
        settle(done, resolved, json);
    } else {
        settle(done, false, kNoAnswer);
    }
    g_clear_error(&error);
    if (reply) g_object_unref(reply);
    g_object_unref(done);
}

// The address of the document whose global is the context. Read from
// window.location, which a page cannot replace or redefine; the frame's own
// address is not used, as it already names a load that has only started.
std::string document_address(JSCContext* context) {
    std::string address;
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* location = jsc_value_object_get_property(global, "location");
    JSCValue* href = location && jsc_value_is_object(location)
                         ? jsc_value_object_get_property(location, "href")
                         : nullptr;
    if (href && jsc_value_is_string(href)) {
        char* text = jsc_value_to_string(href);
        address = text;
        g_free(text);
    }
    if (href) g_object_unref(href);
    if (location) g_object_unref(location);
    g_object_unref(global);
    jsc_context_clear_exception(context);
    return address;
}

// window.__velmorin's native half: send(command, argsJson, done(resolved, json)).
void send_call(const char* command, const char* args, JSCValue* done, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (!done || !jsc_value_is_function(done)) return;
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    bool current = false;
    if (page && frame) {
        // A function kept from an earlier document of this frame must not
        // speak for the document that replaced it.
        JSCContext* now =
            webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
        current = now == jsc_value_get_context(done);
        g_object_unref(now);
    }
    if (!current) {
        settle(done, false, kDocumentGone);
    } else {
        std::string uri = document_address(jsc_value_get_context(done));
        WebKitUserMessage* message = webkit_user_message_new(
            protocol::kInvokeName,
            g_variant_new(protocol::kInvokeFormat, command ? command : "", args ? args : "{}",
                          uri.c_str()));
        webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(done));
    }
    if (frame) g_object_unref(frame);
    if (page) g_object_unref(page);
}

void report_once(const char* text) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "velmorin web extension: %s\n", text);
}

// Runs before any script of the new document, the shell's start-up scripts
// included, so window.__velmorin is there for all of them.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* install = jsc_context_evaluate_with_source_uri(
        context, g_glue->data(), static_cast<gssize>(g_glue->size()), "velmorin:bridge", 1);
    if (install && jsc_value_is_function(install)) {
        auto* binding = new Binding;
        g_weak_ref_init(&binding->page, page);
        g_weak_ref_init(&binding->frame, frame);
        JSCValue* send = jsc_value_new_function(context, "send", G_CALLBACK(send_call), binding,
                                                free_binding, G_TYPE_NONE, 3, G_TYPE_STRING,
                                                G_TYPE_STRING, JSC_TYPE_VALUE);
        JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, send, G_TYPE_NONE);
        if (result) g_object_unref(result);
        g_object_unref(send);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        report_once(jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    if (install) g_object_unref(install);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitFormat))) {
        report_once("started without the shell's bridge data; pages have no bridge");
        return;
    }
    const char* tag = nullptr;
    const char* glue = nullptr;
    g_variant_get(data, "(&s&s)", &tag, &glue);
    if (std::strcmp(tag, protocol::kProtocol) != 0) {
        report_once("built for another version of the shell; pages have no bridge");
        return;
    }
    g_glue = new std::string(glue);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
