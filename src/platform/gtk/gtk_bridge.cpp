#include "platform/gtk/gtk_bridge.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_windows.h"
#include "scripts.h"

namespace velmorin::gtk {

namespace {

constexpr const char kPortName[] = "velmorin";

// Settles the page's promise once, on the main thread, whichever thread the
// dispatcher answers from.
class ScriptReply final : public platform::Reply {
public:
    ScriptReply(GtkEventLoop& loop, WebKitScriptMessageReply* reply, JSCContext* context)
        : m_loop(loop), m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}

    ~ScriptReply() override {
        // Never leave the page waiting on a promise that cannot settle.
        if (!m_done) send(R"({"ok":false,"error":"the shell dropped the call"})");
        // The references belong to the main thread's objects.
        auto* reply = m_reply;
        auto* context = m_context;
        m_loop.post([reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void resolve(std::string json) override {
        settle(R"({"ok":true,"value":)" + json + "}");
    }
    void reject(std::string json) override {
        settle(R"({"ok":false,"error":)" + json + "}");
    }

private:
    void settle(std::string envelope) {
        {
            std::lock_guard lock(m_lock);
            if (m_done) return;
            m_done = true;
        }
        send(std::move(envelope));
    }

    void send(std::string envelope) {
        auto* reply = webkit_script_message_reply_ref(m_reply);
        auto* context = JSC_CONTEXT(g_object_ref(m_context));
        auto deliver = [reply, context, envelope = std::move(envelope)] {
            JSCValue* value = jsc_value_new_string(context, envelope.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (m_loop.on_main_thread())
            deliver();
        else
            m_loop.post(std::move(deliver));
    }

    GtkEventLoop& m_loop;
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::mutex m_lock;
    bool m_done = false;
};

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value && jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    if (value) g_object_unref(value);
    return text;
}

std::string origin_of(const char* uri) {
    if (!uri) return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return {};
    char* text = webkit_security_origin_to_string(origin);
    std::string out = text ? text : "";
    g_free(text);
    webkit_security_origin_unref(origin);
    return out;
}

struct BridgeData {
    GtkApp* app;
    GtkWindows* windows;
};

gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<BridgeData*>(data);
    auto answer = std::make_shared<ScriptReply>(bridge->app->event_loop(), reply,
                                                jsc_value_get_context(message));
    // The view that owns this content manager sent the message.
    std::shared_ptr<GtkShellWindow> sender;
    for (const auto& label : bridge->windows->labels()) {
        auto window = bridge->windows->find(label);
        if (window && window->view() &&
            webkit_web_view_get_user_content_manager(window->view()) == content) {
            sender = window;
            break;
        }
    }
    if (!sender) {
        answer->reject(nlohmann::json("the calling window is gone").dump());
        return TRUE;
    }
    platform::Invocation call;
    call.command = string_property(message, "command");
    call.payload = string_property(message, "args");
    call.label = sender->label();
    call.origin = origin_of(webkit_web_view_get_uri(sender->view()));
    bridge->app->builder().dispatch(*bridge->app, std::move(call), std::move(answer));
    return TRUE;
}

}  // namespace

void install_bridge(GtkApp& app, GtkWindows& windows, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kPortName,
                                                                            nullptr);
    auto* data = new BridgeData{&app, &windows};
    g_signal_connect_data(content, "script-message-with-reply-received::velmorin",
                          G_CALLBACK(on_message), data,
                          +[](gpointer d, GClosure*) { delete static_cast<BridgeData*>(d); },
                          G_CONNECT_DEFAULT);
    std::string script(scripts::bridge);
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
}

}  // namespace velmorin::gtk
