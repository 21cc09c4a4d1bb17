// Parsed addresses and the address tests that decide what stays inside the
// shell: `belongs_to_app`, `is_app_page` and the parent domain of the
// application address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace velmorin {

// The (scheme, host, port) triple that makes two addresses the same site.
// Addresses without one (mailto:, about:, data:, file:, …) have an opaque
// origin, which is the same as no other origin.
struct Origin {
    std::string scheme;
    std::string host;
    // The explicit port, else the scheme's default; absent when it has none.
    std::optional<std::uint16_t> port;
    bool opaque = true;

    bool same_as(const Origin& other) const;
};

// An absolute address parsed by RFC 3986 rules, with scheme and host in
// lower case and dot segments removed.
class Url {
public:
    // Fails for relative and malformed addresses.
    static Result<Url> parse(std::string_view text);

    // The address exactly as it was given.
    const std::string& text() const { return m_text; }
    const std::string& scheme() const { return m_scheme; }
    // Absent for addresses without an authority (mailto:x) or with an empty
    // one (file:///x). IPv6 literals keep their brackets.
    const std::optional<std::string>& host() const { return m_host; }
    // The port as written; absent when none was.
    std::optional<std::uint16_t> port() const { return m_port; }
    // Percent-encoded as written; "/" for a web address with an empty path.
    const std::string& path() const { return m_path; }
    // Present, perhaps empty, when the address has a "?".
    const std::optional<std::string>& query() const { return m_query; }

    // A tuple origin for http, https, ws, wss and ftp; a blob: address takes
    // the origin of the address inside it; every other address is opaque.
    Origin origin() const;

private:
    std::string m_text;
    std::string m_scheme;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
};

// The http or https address that a blob: address carries after "blob:".
Result<Url> inner_address(const Url& blob);

// The origin of that address (blob:http://h:1/uuid gives http://h:1).
Result<Origin> inner_origin(const Url& blob);

// The host after its first label when that leaves at least two labels, else
// the host itself: "chat.corp.example" gives "corp.example", "corp.example"
// gives itself.
std::string parent_domain(std::string_view host);

// Same origin as the application address, or an https address on the parent
// domain of the application's host or below it.
bool belongs_to_app(const Url& address, const Url& app_address);

// An address that belongs to the application and is not under "/api/".
bool is_app_page(const Url& address, const Url& app_address);

// Percent-encodes every byte but the unreserved characters (letters, digits,
// "-", ".", "_", "~") and those in also_keep.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

}  // namespace velmorin
