/*
 * Turns address text into a Url in three steps: it escapes, after the authority, the characters a
 * browser leaves unescaped, then parses and normalizes that copy with uriparser, then reads the
 * scheme, host, port, path and query out of the parser's ranges. Origins come from a fixed table
 * of schemes and their default ports. A blob: address is parsed again from its own text and takes
 * the origin of the http or https address inside it. belongs_to_app and is_app_page build on those
 * origins and on parent_domain, and percent_encode is a separate byte-by-byte encoder.
 */
#include "url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace velmorin {

namespace {

struct DefaultPort {
    std::string_view scheme;
    std::uint16_t port;
};

// Schemes whose addresses have a (scheme, host, port) origin, with the port
// an address without one stands for.
constexpr std::array<DefaultPort, 5> kTupleSchemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
}};

// Compares exactly, so callers pass the scheme already lowered. Any scheme not in the table gives
// nullptr, and origin() then treats the address as opaque.
const DefaultPort* tuple_scheme(std::string_view scheme) {
    for (const auto& entry : kTupleSchemes)
        if (entry.scheme == scheme) return &entry;
    return nullptr;
}

std::string lower(std::string text) {
    // Each char goes through unsigned char because std::tolower on a negative char, such as a
    // UTF-8 byte above 0x7F, is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string range_text(const UriTextRangeA& range) {
    // uriparser leaves both pointers null for a part that is absent. This maps that to an empty
    // string, so a caller that must tell absent from empty checks range.first itself.
    if (!range.first || !range.afterLast) return {};
    return std::string(range.first, range.afterLast);
}

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool allowed_as_is(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    // RFC 3986 unreserved characters plus the gen- and sub-delimiters, except "#", "[" and "]".
    // "%" is also excluded; escape_for_parser decides about it separately.
    return std::string_view("-._~:/?@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The web view hands over addresses serialized by the browser's URL rules,
// which leave a few characters unescaped that RFC 3986 forbids ("[", "|",
// "{", a second "#", a lone "%"). They are escaped after the authority so the
// parser reads such an address as the browser does; the authority itself is
// left alone, so a malformed host still fails.
std::string escape_for_parser(std::string_view text) {
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":". Without one the
    // text is returned unchanged, and parse later rejects it as not absolute.
    std::size_t scheme_end = 0;
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0]))) {
        std::size_t i = 1;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                   text[i] == '+' || text[i] == '-' || text[i] == '.'))
            ++i;
        if (i < text.size() && text[i] == ':') scheme_end = i + 1;
    }
    if (scheme_end == 0) return std::string(text);

    std::size_t rest = scheme_end;
    // With "//" the authority runs to the first "/", "?" or "#". If there is none, the whole rest
    // is authority and nothing is escaped. Without "//" (mailto:x) escaping starts right after the
    // colon.
    if (text.substr(scheme_end, 2) == "//") {
        rest = text.find_first_of("/?#", scheme_end + 2);
        if (rest == std::string_view::npos) return std::string(text);
    }

    std::string out(text.substr(0, rest));
    bool seen_fragment = false;
    for (std::size_t i = rest; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first "#" stays a fragment delimiter. Each later one becomes "%23".
        if (c == '#' && !seen_fragment) {
            seen_fragment = true;
            out += c;
        } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += c;
        } else if (c != '#' && c != '%' && allowed_as_is(c)) {
            out += c;
        } else {
            // Everything else, including spaces and every byte above 0x7F, is written as "%" and
            // two uppercase hex digits: "[" (0x5B) becomes "%5B".
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Owns the parsed UriUriA and frees its members only once set_parsed marks a successful parse.
// Copying is deleted so the members are never freed twice.
class UriHolder {
public:
    UriHolder() = default;
    UriHolder(const UriHolder&) = delete;
    UriHolder& operator=(const UriHolder&) = delete;
    ~UriHolder() {
        if (m_parsed) uriFreeUriMembersA(&uri);
    }
    void set_parsed() { m_parsed = true; }

    UriUriA uri{};

private:
    bool m_parsed = false;
};

}  // namespace

bool Origin::same_as(const Origin& other) const {
    // An opaque origin never matches, not even itself.
    if (opaque || other.opaque) return false;
    return scheme == other.scheme && host == other.host && port == other.port;
}

Result<Url> Url::parse(std::string_view text) {
    // The escaped copy is what gets parsed. m_text below keeps the caller's original text, and
    // inner_address parses that text again.
    const std::string escaped = escape_for_parser(text);
    UriHolder holder;
    const char* error_at = nullptr;
    if (uriParseSingleUriExA(&holder.uri, escaped.data(), escaped.data() + escaped.size(),
                             &error_at) != URI_SUCCESS)
        return make_error("not a valid address");
    holder.set_parsed();
    if (!holder.uri.scheme.first) return make_error("not an absolute address");
    // Normalization runs before any range is read, so the host, path and query below come from the
    // normalized form.
    if (uriNormalizeSyntaxA(&holder.uri) != URI_SUCCESS) return make_error("not a valid address");
    const UriUriA& uri = holder.uri;

    Url url;
    url.m_text = std::string(text);
    url.m_scheme = lower(range_text(uri.scheme));

    if (uri.hostText.first) {
        std::string host = lower(range_text(uri.hostText));
        const bool literal = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
        if (literal) host = "[" + host + "]";
        if (!host.empty()) url.m_host = std::move(host);
    }
    const DefaultPort* tuple = tuple_scheme(url.m_scheme);
    if (tuple && !url.m_host) return make_error("the address has no host");

    const std::string port = range_text(uri.portText);
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
            return make_error("the port is out of range");
        url.m_port = static_cast<std::uint16_t>(value);
    }

    // Below an authority the path is absolute, so a web address without one
    // names the root.
    std::string path;
    if (uri.hostText.first || uri.absolutePath) path = "/";
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
        if (segment != uri.pathHead) path += '/';
        path += range_text(segment->text);
    }
    url.m_path = std::move(path);

    // The fragment is never stored.
    if (uri.query.first) url.m_query = range_text(uri.query);
    return url;
}

Origin Url::origin() const {
    if (const DefaultPort* tuple = tuple_scheme(m_scheme); tuple && m_host)
        return Origin{m_scheme, *m_host, m_port.value_or(tuple->port), false};
    if (m_scheme == "blob") {
        auto inner = inner_origin(*this);
        // A blob: address whose inner address fails to parse falls through to an opaque origin.
        if (inner.has_value()) return std::move(inner).value();
    }
    return Origin{};
}

Result<Url> inner_address(const Url& blob) {
    if (blob.scheme() != "blob") return make_error("not a blob: address");
    // The text starts with its scheme: an address with anything before it
    // does not parse.
    auto inner = Url::parse(std::string_view(blob.text()).substr(blob.scheme().size() + 1));
    if (!inner.has_value()) return inner;
    const std::string& scheme = inner.value().scheme();
    // Only http and https are accepted, so blob:blob:… fails here. This keeps origin() from going
    // more than one blob: level deep.
    if (scheme != "http" && scheme != "https")
        return make_error("a blob: address names no http or https origin");
    return inner;
}

Result<Origin> inner_origin(const Url& blob) {
    auto inner = inner_address(blob);
    if (!inner.has_value()) return std::move(inner).error();
    return inner.value().origin();
}

std::string parent_domain(std::string_view host) {
    const std::size_t dot = host.find('.');
    if (dot == std::string_view::npos) return std::string(host);
    const std::string_view rest = host.substr(dot + 1);
    if (rest.find('.') == std::string_view::npos) return std::string(host);
    return std::string(rest);
}

bool belongs_to_app(const Url& address, const Url& app_address) {
    if (address.origin().same_as(app_address.origin())) return true;
    if (address.scheme() != "https" || app_address.scheme() != "https") return false;
    if (!address.host() || !app_address.host()) return false;
    const std::string parent = parent_domain(*app_address.host());
    const std::string& host = *address.host();
    return host == parent || host.ends_with("." + parent);
}

bool is_app_page(const Url& address, const Url& app_address) {
    // Only a path that begins with "/api/" is excluded; "/api" alone still counts as a page.
    return belongs_to_app(address, app_address) && !address.path().starts_with("/api/");
}

// Works byte by byte, with uppercase hex: a space gives "%20", and "/" stays only when also_keep
// contains it. Empty text gives an empty string.
std::string percent_encode(std::string_view text, std::string_view also_keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
                          also_keep.find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace velmorin
