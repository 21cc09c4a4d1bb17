#include "platform/gtk/gtk_downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "download_names.h"
#include "log.h"
#include "platform/gtk/gtk_app.h"
#include "words.h"

namespace velmorin::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// A download quicker than this shows only its outcome.
constexpr auto kProgressAfter = std::chrono::milliseconds(1000);
// At most two progress updates a second.
constexpr auto kProgressEvery = std::chrono::milliseconds(500);
// The file manager answers within this, or the folder is opened instead.
constexpr int kFileManagerTimeoutMs = 2000;
// "name (9999).ext" is far past any folder a person keeps.
constexpr std::uint32_t kCandidatesMax = 10000;

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// strerror is not thread-safe; everything here runs on the main thread.
std::string errno_text(int code) {
    return std::strerror(code);
}

bool same_folder(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    if (stat(a, &first) == 0 && stat(b, &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    gchar* plain_a = g_canonicalize_filename(a, "/");
    gchar* plain_b = g_canonicalize_filename(b, "/");
    const bool same = std::strcmp(plain_a, plain_b) == 0;
    g_free(plain_a);
    g_free(plain_b);
    return same;
}

// Gives the finished partial file the first free name of `name` in the
// folder. Every step fails rather than replace a file that exists, so two
// downloads that finish together never take the same name.
Result<std::string> claim_name(const std::string& folder, const std::string& partial,
                               const std::string& name) {
    for (std::uint32_t n = 0; n < kCandidatesMax; ++n) {
        const std::string candidate = download_candidate(name, n);
        const std::string target = folder + "/" + candidate;
        if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return make_error(errno_text(errno));

        // The file system has no rename that refuses to replace; a new hard
        // link refuses all the same.
        if (link(partial.c_str(), target.c_str()) == 0) {
            unlink(partial.c_str());
            return candidate;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
            return make_error(errno_text(errno));

        // Nor hard links (FAT): the name is reserved by an exclusive create,
        // and then only our own empty file is replaced.
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return make_error(errno_text(errno));
        }
        close(fd);
        if (rename(partial.c_str(), target.c_str()) == 0) return candidate;
        const int code = errno;
        unlink(target.c_str());
        return make_error(errno_text(code));
    }
    return make_error("every name is taken");
}

// The name a download has before the server suggests one: the last segment
// of its address, so that an early failure can still say which file it was.
std::string name_from_uri(const char* uri) {
    std::string name;
    if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
        if (gchar* path = g_uri_unescape_string(g_uri_get_path(parsed), nullptr)) {
            name = path;
            g_free(path);
        }
        g_uri_unref(parsed);
    }
    return clean_download_name(name);
}

// The log names files, never the folders of the user: an engine's error text
// may carry the whole path.
std::string without_folder(std::string text, const std::string& folder) {
    if (folder.empty()) return text;
    const std::string prefix = folder + "/";
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

std::string format_size(guint64 bytes) {
    gchar* text = g_format_size(bytes);
    std::string out = text;
    g_free(text);
    return out;
}

std::string file_uri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The fallback when no file manager shows the file: the folder, with the
// system's default handler for folders.
void open_folder(const std::string& folder_uri, const std::string& token) {
    GAppLaunchContext* context = g_app_launch_context_new();
    // The server's activation token lets the file manager's window come forward.
    if (!token.empty()) {
        g_app_launch_context_setenv(context, "XDG_ACTIVATION_TOKEN", token.c_str());
        g_app_launch_context_setenv(context, "DESKTOP_STARTUP_ID", token.c_str());
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder_uri.c_str(), context, &error))
        log_line(std::string("download folder not opened: ") +
                 (error ? error->message : "no handler"));
    g_clear_error(&error);
    g_object_unref(context);
}

struct Reveal {
    std::string file_uri;
    std::string folder_uri;
    std::string token;
};

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    open_folder(reveal->folder_uri, reveal->token);
}

void on_bus_for_reveal(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) {
        open_folder(reveal->folder_uri, reveal->token);
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", reveal->file_uri.c_str());
    // ShowItems (uris, startup_id): the file manager opens the folder with the file selected.
    GVariant* parameters =
        g_variant_new("(@ass)", g_variant_builder_end(&uris), reveal->token.c_str());
    g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                           parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
                           nullptr, on_items_shown, reveal.release());
    g_object_unref(bus);
}

// Shows a saved file in the file manager, or at least its folder. Never
// waits: the bus is asked asynchronously on the main thread.
void show_in_folder(const std::string& file, const std::string& folder, const std::string& token) {
    auto reveal = std::make_unique<Reveal>(Reveal{file_uri(file), file_uri(folder), token});
    if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
        open_folder(reveal->folder_uri, token);
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_for_reveal, reveal.release());
}

enum class Phase { Starting, Running, Saved, Failed };

// A notification to send once the one in flight has been answered.
struct Pending {
    enum class Kind { Show, Close } kind = Kind::Show;
    OwnNotification notification;
    OwnActionHandler on_action;
};

// One download, main thread only. Notification calls in flight keep it alive
// after the download itself has been let go.
struct Item {
    GRef<WebKitDownload> download;
    std::string name;
    std::string folder;
    // The hidden file WebKit writes to; empty until the destination is set.
    std::string partial;
    Phase phase = Phase::Starting;
    // Why we cancelled the download ourselves, which is no cancel by the user.
    std::optional<std::string> own_failure;
    Clock::time_point started = Clock::now();
    Clock::time_point last_progress{};
    guint64 shown_bytes = 0;
    std::uint32_t notification_id = 0;
    bool showing = false;
    std::optional<Pending> pending;
    guint timer = 0;
};

class Downloads : public std::enable_shared_from_this<Downloads> {
public:
    explicit Downloads(GtkApp& app)
        : m_server(static_cast<GtkNotificationServer&>(app.notifications())),
          m_loop(app.event_loop()) {}

    ~Downloads() {
        // The process is ending: what has not finished is given up.
        // Nothing is reported for it any more.
        auto items = m_items;
        for (const auto& item : items) {
            if (WebKitDownload* download = item->download.get()) {
                g_signal_handlers_disconnect_by_data(download, this);
                if (item->phase == Phase::Running) webkit_download_cancel(download);
            }
            remove_partial(*item);
            forget(*item);
        }
    }

    void started(WebKitDownload* download) {
        auto item = std::make_shared<Item>();
        item->download = GRef<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)));
        item->name =
            name_from_uri(webkit_uri_request_get_uri(webkit_download_get_request(download)));
        m_items.push_back(item);

        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer self) {
                             return static_cast<Downloads*>(self)->decide_destination(d, suggested);
                         }),
                         this);
        g_signal_connect(download, "received-data",
                         G_CALLBACK(+[](WebKitDownload* d, guint64, gpointer self) {
                             auto* downloads = static_cast<Downloads*>(self);
                             if (auto found = downloads->find(d)) downloads->progress(found);
                         }),
                         this);
        g_signal_connect(download, "failed",
                         G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer self) {
                             static_cast<Downloads*>(self)->failed(d, error);
                         }),
                         this);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                             static_cast<Downloads*>(self)->finished(d);
                         }),
                         this);
    }

private:
    std::shared_ptr<Item> find(WebKitDownload* download) const {
        for (const auto& item : m_items)
            if (item->download.get() == download) return item;
        return nullptr;
    }

    gboolean decide_destination(WebKitDownload* download, const char* suggested) {
        auto item = find(download);
        if (!item) return FALSE;
        item->name = clean_download_name(suggested ? suggested : "");

        auto folder = download_folder();
        if (!folder.has_value()) return give_up(*item, folder.error().message);
        // A hidden file of our own, made unique, which WebKit may then replace.
        std::string path = folder.value() + "/" + partial_download_template(item->name);
        const int fd = mkstemps(path.data(), static_cast<int>(kPartialSuffix.size()));
        if (fd < 0) return give_up(*item, errno_text(errno));
        close(fd);
        item->folder = folder.value();
        item->partial = path;

        webkit_download_set_allow_overwrite(download, TRUE);
        // This API takes a file URI, not a path.
        webkit_download_set_destination(download, file_uri(path).c_str());
        item->phase = Phase::Running;
        item->started = Clock::now();
        log_line("download started: " + item->name);

        // A download that stalls before its first second is over still shows
        // its progress once that second has passed.
        struct Tick {
            std::weak_ptr<Downloads> owner;
            std::weak_ptr<Item> item;
        };
        item->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT,
            static_cast<guint>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kProgressAfter).count() + 20),
            +[](gpointer data) -> gboolean {
                auto* tick = static_cast<Tick*>(data);
                auto owner = tick->owner.lock();
                auto ticked = tick->item.lock();
                if (owner && ticked) {
                    ticked->timer = 0;
                    owner->progress(ticked);
                }
                return G_SOURCE_REMOVE;
            },
            new Tick{weak_from_this(), item},
            +[](gpointer data) { delete static_cast<Tick*>(data); });
        return TRUE;
    }

    // Cancels a download that cannot be saved; its "failed" then reports it.
    gboolean give_up(Item& item, const std::string& reason) {
        item.own_failure = reason;
        webkit_download_cancel(item.download.get());
        return TRUE;
    }

    void progress(const std::shared_ptr<Item>& item) {
        if (item->phase != Phase::Running || item->showing || !item->download.get()) return;
        const auto now = Clock::now();
        if (now - item->started < kProgressAfter) return;
        if (item->notification_id && now - item->last_progress < kProgressEvery) return;
        WebKitDownload* download = item->download.get();
        const guint64 received = webkit_download_get_received_data_length(download);
        if (item->notification_id && received == item->shown_bytes) return;
        item->shown_bytes = received;
        item->last_progress = now;

        guint64 total = 0;
        if (WebKitURIResponse* response = webkit_download_get_response(download))
            total = webkit_uri_response_get_content_length(response);
        OwnNotification n;
        n.summary = item->name;
        n.body = format_size(received);
        if (total > 0) {
            n.body += " / " + format_size(total);
            n.value = static_cast<int>(
                std::lround(webkit_download_get_estimated_progress(download) * 100.0));
        }
        n.category = "transfer";
        n.silent = true;
        n.urgency = 0;
        notify(item, Pending{Pending::Kind::Show, std::move(n), {}});
    }

    void failed(WebKitDownload* download, const GError* error) {
        auto item = find(download);
        if (!item) return;
        item->phase = Phase::Failed;
        remove_partial(*item);
        const bool by_user =
            !item->own_failure &&
            g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        if (by_user) {
            log_line("download cancelled: " + item->name);
            notify(item, Pending{Pending::Kind::Close, {}, {}});
            return;
        }
        const std::string reason =
            item->own_failure ? *item->own_failure : (error ? error->message : "unknown error");
        report_failure(item, reason);
    }

    void finished(WebKitDownload* download) {
        auto item = find(download);
        if (!item) return;
        if (item->phase == Phase::Running) {
            auto placed = claim_name(item->folder, item->partial, item->name);
            if (placed.has_value()) {
                item->phase = Phase::Saved;
                log_line("download saved: " + placed.value());
                report_saved(item, placed.value());
            } else {
                item->phase = Phase::Failed;
                report_failure(item, placed.error().message);
            }
        }
        // WebKit may tidy its own files only after "failed": look once more.
        if (item->phase == Phase::Failed) remove_partial(*item);
        forget(*item);
    }

    void report_saved(const std::shared_ptr<Item>& item, const std::string& name) {
        const std::string file = item->folder + "/" + name;
        OwnNotification n;
        n.summary = std::string(word("download.done"));
        n.body = fill(word("download.saved"), {{"{file}", name}});
        const std::string reveal(word("download.reveal"));
        n.actions = {{"default", reveal}, {"reveal", reveal}};
        n.category = "transfer.complete";
        // The click and the button alike show the file.
        notify(item,
               Pending{Pending::Kind::Show, std::move(n),
                       [file, folder = item->folder](const std::string&, const std::string& token) {
                           show_in_folder(file, folder, token);
                       }});
    }

    void report_failure(const std::shared_ptr<Item>& item, const std::string& reason) {
        log_line("download failed: " + item->name + ": " + without_folder(reason, item->folder));
        OwnNotification n;
        n.summary = std::string(word("download.failed"));
        n.body = fill(word("download.failedText"), {{"{file}", item->name}});
        n.category = "transfer.error";
        notify(item, Pending{Pending::Kind::Show, std::move(n), {}});
    }

    // Sends one notification call for the item, or keeps it until the call in
    // flight has been answered: its id is the one the next call replaces.
    void notify(const std::shared_ptr<Item>& item, Pending what) {
        if (item->showing) {
            item->pending = std::move(what);
            return;
        }
        if (what.kind == Pending::Kind::Close) {
            if (item->notification_id) m_server.close(item->notification_id);
            item->notification_id = 0;
            return;
        }
        item->showing = true;
        what.notification.replaces_id = item->notification_id;
        m_loop.spawn([server = &m_server, loop = &m_loop, owner = weak_from_this(), item,
                      n = std::move(what.notification),
                      on_action = std::move(what.on_action)]() mutable {
            auto shown = server->show_own(n, std::move(on_action));
            std::optional<std::uint32_t> id;
            if (shown.has_value()) id = shown.value();
            loop->post([owner, item, id] {
                item->showing = false;
                if (id) item->notification_id = *id;
                auto downloads = owner.lock();
                if (!downloads || !item->pending) return;
                Pending next = std::move(*item->pending);
                item->pending.reset();
                downloads->notify(item, std::move(next));
            });
        });
    }

    static void remove_partial(const Item& item) {
        if (item.partial.empty()) return;
        unlink(item.partial.c_str());
        // WebKit writes the data next to the destination under its own suffix.
        unlink((item.partial + ".wkdownload").c_str());
    }

    // Lets the download go; the item lives on only in notification calls.
    void forget(Item& item) {
        if (item.timer) g_source_remove(item.timer);
        item.timer = 0;
        if (WebKitDownload* download = item.download.get())
            g_signal_handlers_disconnect_by_data(download, this);
        item.download.reset();
        std::erase_if(m_items, [&](const auto& other) { return other.get() == &item; });
    }

    GtkNotificationServer& m_server;
    platform::EventLoop& m_loop;
    std::vector<std::shared_ptr<Item>> m_items;
};

}  // namespace

Result<std::string> download_folder() {
    const char* home = g_get_home_dir();
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder;
    if (xdg && *xdg && !(home && same_folder(xdg, home))) {
        folder = xdg;
    } else {
        if (!home || !*home) return make_error("no home folder");
        gchar* fallback = g_build_filename(home, "Downloads", nullptr);
        folder = fallback;
        g_free(fallback);
    }
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
        return make_error("the download folder cannot be made: " + errno_text(errno));
    return folder;
}

void attach_downloads(WebKitWebContext* context, GtkApp& app) {
    auto downloads = std::make_shared<Downloads>(app);
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                         static_cast<Downloads*>(self)->started(download);
                     }),
                     downloads.get());
    // The context owns the handling: it ends with the context.
    g_object_set_data_full(
        G_OBJECT(context), "velmorin-downloads",
        new std::shared_ptr<Downloads>(std::move(downloads)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<Downloads>*>(data); });
}

}  // namespace velmorin::gtk
