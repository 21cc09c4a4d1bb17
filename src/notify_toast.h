// The toast presenter: turns an accepted notification into a desktop
// notification, remembers what it showed so that it can be withdrawn, and
// routes clicks back to the service.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/notification_server.h"
#include "result.h"

namespace velmorin {

enum class Silence { Sound, Silent };

// The two toast contents; the first text element takes the title, the second
// the body, as inner text.
inline constexpr std::string_view kToastTemplate =
    "<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual>"
    "</toast>";
inline constexpr std::string_view kSilentToastTemplate =
    "<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual>"
    "<audio silent=\"true\"/></toast>";

std::string_view toast_template(Silence silence);

// Replaces every character below U+0020 except the line feed, and every one
// from U+007F to U+009F, with a space; the length in characters is kept.
std::string clean_toast_text(std::string_view text);

inline constexpr std::size_t kToastKeyMax = 64;

// The last 64 characters of an id or tag (the whole text when shorter).
std::string toast_key(std::string_view text);

// The tag's key when there is a tag, else the id's: a thread shares a group,
// an untagged notification is a group of its own.
std::string toast_group_key(std::string_view id, const std::optional<std::string>& tag);

// One toast the presenter showed and still holds.
struct ShownToast {
    std::string id;
    std::string group;
    // The id the notification server gave it.
    std::uint32_t server_id = 0;
    bool operator==(const ShownToast&) const = default;
};

// A notification the service has accepted: texts cut, tag already checked.
struct ToastRequest {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> tag;
    Silence silence = Silence::Sound;
};

// Process-wide; the registry is guarded by one lock held only while the list
// is split, merged or appended to, never across a call to the server.
//
// toast_show and toast_permission run on worker threads; toast_close and
// toast_clear on the main thread. The desktop has no history apart from its
// open notifications, so hiding a toast and removing it from the history both
// become closing the notifications the registry holds.
class ToastPresenter {
public:
    static constexpr std::size_t kRegistryMax = 100;

    // Called on the main thread with the toast's full id and the activation
    // token of the click.
    using ClickSink = std::function<void(const std::string& id, const std::string& token)>;

    Result<void> toast_show(platform::NotificationServer& server, const ToastRequest& request);
    void toast_close(platform::NotificationServer& server, std::string_view id);
    // With no tag every toast goes.
    void toast_clear(platform::NotificationServer& server, const std::optional<std::string>& tag);
    // "granted" while the server answers, else "denied".
    std::string toast_permission(platform::NotificationServer& server);

    // Takes over the server's clicks: a click on a toast the registry holds
    // posts the sink's task to the main thread; any other click is not ours
    // (or its toast was let go) and is dropped. Call on the main thread.
    void connect_clicks(platform::NotificationServer& server, platform::EventLoop& loop,
                        ClickSink sink);

    // The full id of the held toast the server knows by this id.
    std::optional<std::string> id_for(std::uint32_t server_id) const;

    // The registry, oldest first.
    std::vector<ShownToast> registry() const;

private:
    // Takes out every entry the predicate selects; the rest stay in order.
    template <class Predicate>
    std::vector<ShownToast> take_if(Predicate selected);

    mutable std::mutex m_lock;
    std::vector<ShownToast> m_registry;
};

// What a freedesktop notification server (org.freedesktop.Notifications) is
// asked for one notification; the Linux backend turns it into a Notify call.
enum class BodyMarkup { Plain, Markup };

struct FreedesktopNotify {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    // Pairs of action key and label.
    std::vector<std::string> actions;
    // Hints "desktop-entry", "suppress-sound" (only when set) and "urgency".
    std::string desktop_entry;
    bool suppress_sound = false;
    std::uint8_t urgency = 1;
    std::int32_t expire_timeout = -1;
};

// Escapes "&", "<" and ">" so a server that reads body markup shows the text
// as written: a message can never bring its own markup or links.
std::string escape_body_markup(std::string_view text);

FreedesktopNotify freedesktop_notify(const platform::DesktopNotification& n,
                                     std::string_view app_name, std::string_view identifier,
                                     BodyMarkup markup);

}  // namespace velmorin
