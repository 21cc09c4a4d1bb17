#include "reconnect.h"

#include <utility>

namespace velmorin {

void ReconnectPolicy::load_failed(std::string_view url) {
    m_failed_url = std::string(url);
}

void ReconnectPolicy::load_succeeded() {
    m_failed_url.reset();
}

std::optional<std::string> ReconnectPolicy::connectivity_changed(Connectivity now) {
    const bool returned = m_connectivity == Connectivity::Offline && now == Connectivity::Online;
    m_connectivity = now;
    if (!returned || !m_failed_url) return std::nullopt;
    // One attempt per return of the network; a new failure waits for the next.
    return std::exchange(m_failed_url, std::nullopt);
}

}  // namespace velmorin
