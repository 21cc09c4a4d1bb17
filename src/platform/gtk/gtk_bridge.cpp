#include "platform/gtk/gtk_bridge.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "build_values.h"
#include "platform/gtk/bridge_protocol.h"
#include "platform/gtk/gtk_app.h"
#include "scripts.h"

// Set by the build: the extension's file name, and the build tree's folder
// that holds it (used by development builds only).
#ifndef VELMORIN_WEB_EXTENSION_FILE
#define VELMORIN_WEB_EXTENSION_FILE "libvelmorin_web_extension.so"
#endif
#ifndef VELMORIN_WEB_EXTENSION_BUILD_DIR
#define VELMORIN_WEB_EXTENSION_BUILD_DIR ""
#endif

namespace velmorin::gtk {

namespace {

namespace protocol = bridge_protocol;

constexpr char kDropped[] = "\"the shell dropped the call\"";
constexpr char kMalformed[] = "\"the call is malformed\"";
constexpr char kNotText[] = "\"the answer is not text\"";

// Installed next to the program: <prefix>/bin/velmorin and
// <prefix>/lib/velmorin/web-extensions/.
constexpr char kInstalledDir[] = "../lib/velmorin/web-extensions";

bool holds_extension(const std::string& dir) {
    if (dir.empty()) return false;
    gchar* path = g_build_filename(dir.c_str(), VELMORIN_WEB_EXTENSION_FILE, nullptr);
    bool found = g_file_test(path, G_FILE_TEST_IS_REGULAR);
    g_free(path);
    return found;
}

std::optional<std::string> find_extension_dir() {
    if (build_values::development && holds_extension(VELMORIN_WEB_EXTENSION_BUILD_DIR))
        return std::string(VELMORIN_WEB_EXTENSION_BUILD_DIR);
    gchar* program = g_file_read_link("/proc/self/exe", nullptr);
    if (!program) return std::nullopt;
    gchar* bin_dir = g_path_get_dirname(program);
    gchar* joined = g_build_filename(bin_dir, kInstalledDir, nullptr);
    gchar* dir = g_canonicalize_filename(joined, nullptr);
    std::string found = dir;
    g_free(dir);
    g_free(joined);
    g_free(bin_dir);
    g_free(program);
    if (!holds_extension(found)) return std::nullopt;
    return found;
}

// Settles the page's promise once, on the main thread, whichever thread the
// dispatcher answers from. Dropped unsettled, it answers with an error so the
// page is never left waiting.
class MessageReply final : public platform::Reply {
public:
    MessageReply(GtkEventLoop& loop, WebKitUserMessage* message)
        : m_loop(loop), m_message(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}

    ~MessageReply() override {
        settle(false, kDropped);
        // The message belongs to the main thread's objects. Once the loop has
        // ended the process is going away and the reference goes with it.
        auto* message = m_message;
        if (m_loop.on_main_thread())
            g_object_unref(message);
        else
            m_loop.post([message] { g_object_unref(message); });
    }

    void resolve(std::string json) override { settle(true, std::move(json)); }
    void reject(std::string json) override { settle(false, std::move(json)); }

private:
    void settle(bool resolved, std::string json) {
        {
            std::lock_guard lock(m_lock);
            if (m_settled) return;
            m_settled = true;
        }
        // GVariant strings are UTF-8; an answer that is not cannot reach the page.
        if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr) ||
            json.find('\0') != std::string::npos) {
            resolved = false;
            json = kNotText;
        }
        auto* message = WEBKIT_USER_MESSAGE(g_object_ref(m_message));
        auto deliver = [message, resolved, json = std::move(json)] {
            webkit_user_message_send_reply(
                message, webkit_user_message_new(
                             protocol::kReplyName,
                             g_variant_new(protocol::kReplyFormat, resolved, json.c_str())));
            g_object_unref(message);
        };
        if (m_loop.on_main_thread())
            deliver();
        else
            m_loop.post(std::move(deliver));
    }

    GtkEventLoop& m_loop;
    WebKitUserMessage* m_message;
    std::mutex m_lock;
    bool m_settled = false;
};

struct BridgeTarget {
    GtkApp* app;
    std::string label;
};

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), protocol::kInvokeName) != 0)
        return FALSE;
    auto* target = static_cast<BridgeTarget*>(data);
    auto reply = std::make_shared<MessageReply>(target->app->event_loop(), message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kInvokeFormat))) {
        reply->reject(kMalformed);
        return TRUE;
    }
    const char* command = nullptr;
    const char* args = nullptr;
    const char* uri = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &command, &args, &uri);
    // The message arrived on the view whose page sent it: that view's window
    // is the caller, popups made with a related view included.
    platform::Invocation call;
    call.command = command;
    call.payload = std::string(args);
    call.label = target->label;
    call.origin = document_origin(uri);
    target->app->builder().dispatch(*target->app, std::move(call), std::move(reply));
    return TRUE;
}

}  // namespace

std::string document_origin(const char* uri) {
    if (!uri || !*uri) return "null";
    if (g_str_has_prefix(uri, "blob:")) return uri;
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return "null";
    std::string out = "null";
    const char* scheme = webkit_security_origin_get_protocol(origin);
    const char* host = webkit_security_origin_get_host(origin);
    if (scheme && host && *host &&
        (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0)) {
        char* text = webkit_security_origin_to_string(origin);
        if (text) out = text;
        g_free(text);
    }
    webkit_security_origin_unref(origin);
    return out;
}

void enable_bridge(WebKitWebContext* context) {
    auto dir = find_extension_dir();
    if (!dir) {
        std::fprintf(stderr,
                     "velmorin: the web process extension %s was not found; pages have no "
                     "bridge\n",
                     VELMORIN_WEB_EXTENSION_FILE);
        return;
    }
    std::string glue(scripts::bridge);
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new(protocol::kInitFormat, protocol::kProtocol, glue.c_str()));
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
}

void connect_bridge(GtkApp& app, const std::string& label, WebKitWebView* view) {
    g_signal_connect_data(
        view, "user-message-received", G_CALLBACK(on_user_message), new BridgeTarget{&app, label},
        +[](gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); },
        G_CONNECT_DEFAULT);
}

}  // namespace velmorin::gtk
