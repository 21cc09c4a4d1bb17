/*
 * The GTK backend's event loop, blocking dialogs, address opener, application object and platform
 * entry point. GtkEventLoop runs the global default GLib main context and owns a thread pool.
 * post() queues a heap-allocated task as a one-shot idle source on the main thread, and spawn()
 * pushes one to the pool. m_open goes false once the loop has stopped or the workers are finished,
 * and from then on posts are refused. GtkPlatform::build initialises GTK, creates the GtkApp and
 * runs the builder's setup; run() then hooks SIGTERM and SIGINT, posts the Ready event, runs the
 * loop and delivers Exit with the loop's code.
 */
#include "platform/gtk/gtk_platform.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_windows.h"

namespace velmorin::gtk {

namespace {

// At most four spawned tasks run at once; further ones wait in the pool's queue.
constexpr int kWorkerThreads = 4;

// Idle callback for post(): runs the task once and returns G_SOURCE_REMOVE, so GLib drops the
// source and then calls free_posted to delete the task.
gboolean run_posted(gpointer data) {
    auto* task = static_cast<platform::Task*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<platform::Task*>(data);
}

// Takes ownership of the Task that spawn() allocated, so it is deleted after it runs.
void run_worker(gpointer data, gpointer) {
    std::unique_ptr<platform::Task> task(static_cast<platform::Task*>(data));
    (*task)();
}

}  // namespace

// A null context means the global default one, where idle sources and the notification server's
// signals are dispatched. The constructing thread is recorded as the main thread.
GtkEventLoop::GtkEventLoop()
    : m_loop(g_main_loop_new(nullptr, FALSE)),
      m_pool(g_thread_pool_new(run_worker, nullptr, kWorkerThreads, FALSE, nullptr)),
      m_main_thread(g_thread_self()) {}

GtkEventLoop::~GtkEventLoop() {
    finish_workers();
    g_main_loop_unref(m_loop);
}

// Called from ~GtkApp and again from this object's destructor; the exchange makes the second call
// do nothing. g_thread_pool_free with FALSE, TRUE still runs queued tasks and blocks until all are
// done. Afterwards spawn() does nothing, and post() and request_exit() return false.
void GtkEventLoop::finish_workers() {
    m_open = false;
    // Worker tasks may still hold references into the application; let them
    // finish rather than cut them off.
    if (GThreadPool* pool = std::exchange(m_pool, nullptr)) g_thread_pool_free(pool, FALSE, TRUE);
}

// Callable from workers. When it returns false, the task is dropped without ever running.
bool GtkEventLoop::post(platform::Task task) {
    if (!m_open) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new platform::Task(std::move(task)),
                    free_posted);
    return true;
}

void GtkEventLoop::spawn(platform::Task task) {
    // Only the main thread spawns, so the pool cannot go away meanwhile.
    if (!m_pool) return;
    g_thread_pool_push(m_pool, new platform::Task(std::move(task)), nullptr);
}

// The code is stored before the quit is queued, so run() returns it. After the loop has stopped,
// this returns false and leaves the earlier code.
bool GtkEventLoop::request_exit(int code) {
    if (!m_open) return false;
    m_exit_code = code;
    return post([this] { g_main_loop_quit(m_loop); });
}

bool GtkEventLoop::on_main_thread() const {
    return g_thread_self() == m_main_thread;
}

int GtkEventLoop::run() {
    g_main_loop_run(m_loop);
    m_open = false;
    return m_exit_code;
}

// Blocks the calling worker until the user answers. It returns Failed on the main thread or when
// the loop no longer takes posts.
platform::DialogAnswer GtkDialogs::ask(const platform::DialogSpec& props) {
    // Waiting here on the main thread would stop the very loop that has to
    // show the dialog.
    if (m_loop.on_main_thread()) return platform::DialogAnswer::Failed;

    // The promise is shared by the posted task and the response handler, so it outlives whichever
    // of them finishes first.
    auto answer = std::make_shared<std::promise<platform::DialogAnswer>>();
    auto result = answer->get_future();
    bool posted = m_loop.post([props, answer] {
        bool question = props.kind == platform::DialogKind::Question;
        GtkWidget* dialog = gtk_message_dialog_new(
            nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
            question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
            props.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), props.title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        if (question) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), props.cancel_label.c_str(),
                                  GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), props.accept_label.c_str(),
                                  GTK_RESPONSE_ACCEPT);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        } else {
            const char* ok = props.accept_label.empty() ? "OK" : props.accept_label.c_str();
            gtk_dialog_add_button(GTK_DIALOG(dialog), ok, GTK_RESPONSE_ACCEPT);
        }
        // The closure's data is a heap copy of the shared pointer; the destroy notify deletes it
        // when the handler goes away with the dialog.
        auto* holder = new std::shared_ptr<std::promise<platform::DialogAnswer>>(answer);
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                // Any response but Accept, including closing the dialog's window, answers
                // Cancelled.
                auto* promise = static_cast<std::shared_ptr<std::promise<platform::DialogAnswer>>*>(data);
                (*promise)->set_value(response == GTK_RESPONSE_ACCEPT
                                          ? platform::DialogAnswer::Accepted
                                          : platform::DialogAnswer::Cancelled);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            holder,
            +[](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<std::promise<platform::DialogAnswer>>*>(data);
            },
            G_CONNECT_DEFAULT);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
    // A refused post never fulfils the promise, so waiting on it would never end.
    if (!posted) return platform::DialogAnswer::Failed;
    return result.get();
}

// GIO picks the handler from the address's URI scheme; on failure its GError message becomes the
// error text.
Result<void> GtkSystemHandler::open(std::string_view address) {
    std::string uri(address);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler";
        g_clear_error(&error);
        return make_error(text);
    }
    return ok();
}

GtkApp::GtkApp(const Config& config, AppBuilder& builder, GtkApplication* application)
    : m_config(config), m_builder(builder), m_application(application) {
    // Built from the running WebKitGTK's major, minor and micro numbers.
    m_shell_version = "webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
                      std::to_string(webkit_get_minor_version()) + "." +
                      std::to_string(webkit_get_micro_version());
    m_windows = std::make_unique<GtkWindows>(*this);
    m_badge.install_default_icons();
    // A panel that comes back (or comes late) knows nothing of the badge.
    m_tray.on_watcher_appeared = [this] { m_badge.reapply(); };
}

GtkApp::~GtkApp() {
    // Workers use the notification server, the windows and the rest of this
    // object: they end before any of it does.
    m_loop.finish_workers();
}

platform::Windows& GtkApp::windows() {
    return *m_windows;
}

// An empty directory string is treated like none.
std::optional<std::filesystem::path> GtkApp::local_data_dir() const {
    // $XDG_STATE_HOME, or ~/.local/state.
    const char* dir = g_get_user_state_dir();
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

GtkPlatform::GtkPlatform() = default;
GtkPlatform::~GtkPlatform() = default;

// The handler is stored now, but registration happens in the setup. Each "activate" on the primary
// instance calls it with empty arguments, and only once m_app is set.
platform::Extension GtkPlatform::single_instance(platform::SecondLaunchHandler on_second_launch) {
    m_second_launch = std::move(on_second_launch);
    platform::Extension e;
    e.name = "single-instance";
    e.setup = [this](platform::App& app) -> Result<void> {
        auto& gtk_app = static_cast<GtkApp&>(app);
        GApplication* application = G_APPLICATION(gtk_app.application());
        GError* error = nullptr;
        if (!g_application_register(application, nullptr, &error)) {
            std::string text = error ? error->message : "registration failed";
            g_clear_error(&error);
            return make_error(text);
        }
        if (g_application_get_is_remote(application)) {
            // Another process owns the name: wake it and end here, before
            // anything of our own exists.
            g_application_activate(application);
            if (GDBusConnection* bus = g_application_get_dbus_connection(application))
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            std::fflush(stdout);
            // _Exit skips destructors and atexit handlers, so nothing half-built is torn down; the
            // flushes before it push out the activation message and buffered output.
            std::_Exit(0);
        }
        g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                             auto* self = static_cast<GtkPlatform*>(data);
                             if (self->m_second_launch && self->m_app)
                                 self->m_second_launch(*self->m_app, {}, {});
                         }),
                         this);
        return ok();
    };
    return e;
}

// Both this and updater() return extensions with only a name and no setup.
platform::Extension GtkPlatform::dialogs() {
    return platform::Extension{.name = "dialogs"};
}

platform::Extension GtkPlatform::updater(const UpdateSettings&) {
    return platform::Extension{.name = "updater"};
}

Result<platform::App*> GtkPlatform::build(const Config& config, AppBuilder& builder) {
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    GtkApplication* application =
        gtk_application_new(config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (!application) return make_error("invalid application identifier");
    // m_app is set before the builder's setup runs, so the activate handler can reach the app
    // during setup.
    m_app = std::make_unique<GtkApp>(config, builder, application);
    RETURN_IF_ERROR(builder.setup(*m_app));
    return static_cast<platform::App*>(m_app.get());
}

// Ignores its argument and uses m_app, so build() must have succeeded first.
int GtkPlatform::run(platform::App&) {
    GtkApp& app = *m_app;
    // A desktop session's logout sends SIGTERM: leave as from the menu.
    auto request_exit = +[](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->loop().request_exit(0);
        // The handler stays installed, so a later signal calls request_exit again, which returns
        // false once the loop has stopped.
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, request_exit, &app);
    g_unix_signal_add(SIGINT, request_exit, &app);

    // Posted rather than delivered directly, so Ready reaches the app from inside the running
    // loop.
    app.event_loop().post([&app] {
        platform::RunEvent ready{.kind = platform::RunEventKind::Ready};
        app.deliver(ready);
        app.builder().ready(app);
    });
    int code = app.event_loop().run();

    // Delivered on the main thread after the loop has returned, with the code from request_exit.
    platform::RunEvent exit{.kind = platform::RunEventKind::Exit, .exit_code = code};
    app.deliver(exit);
    return code;
}

}  // namespace velmorin::gtk
