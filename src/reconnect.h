// When to reload the main page after the network comes back.
//
// The main page that failed to load for want of a network is loaded again
// once, when connectivity returns. Only a change from offline to online
// counts: a server that keeps failing while the network is up is never
// retried in a loop, and a page that loaded since is never reloaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

enum class Connectivity { Offline, Online };

class ReconnectPolicy {
public:
    explicit ReconnectPolicy(Connectivity now) : m_connectivity(now) {}

    // The main page's load of `url` failed at the network level.
    void load_failed(std::string_view url);
    // A page other than an error page finished loading in the main window.
    void load_succeeded();
    // The system's connectivity as it is now; answers the address to load
    // again when this is the return of the network after a failure.
    std::optional<std::string> connectivity_changed(Connectivity now);

private:
    Connectivity m_connectivity;
    std::optional<std::string> m_failed_url;
};

}  // namespace velmorin
