/*
 * Implements the updater's libcurl client and the address helpers that decide whether a URL may be
 * fetched. A caller reads the URL with parse_address, asks plain_http_for how it may be fetched,
 * then hands an HttpRequest to a client from make_curl_http_client. get checks the scheme again,
 * configures one easy handle, and collects the body through on_body into a Transfer that enforces
 * the size cap. curl's global setup runs once per process, when the first client is constructed.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "url.h"

namespace velmorin {

namespace {

std::string to_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// curl_global_init must run before any handle exists; call_once runs it a single time even if
// clients are built on several threads at once.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared with on_body for one transfer: the handle used to query the announced length, the
// response's body, its cap, whether the cap was hit, and whether a reserve was already tried.
struct Transfer {
    CURL* handle = nullptr;
    std::vector<std::uint8_t>* body = nullptr;
    std::size_t max_body = 0;
    bool over_cap = false;
    bool sized = false;
};

// Returning 0 instead of n makes curl abort the transfer with a write error, which get recognizes
// through over_cap. Example: with max_body 1048576 and 1048000 bytes held, a 1000-byte chunk gives
// 1049000, over the cap, so the transfer stops.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->sized) {
        // Reserve once when the server announces a size within the cap.
        t->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && static_cast<std::uint64_t>(length) <= t->max_body)
            t->body->reserve(static_cast<std::size_t>(length));
    }
    // The announced length may be absent or false: the cap holds for the
    // bytes that actually arrive.
    if (t->body->size() + n > t->max_body) {
        t->over_cap = true;
        return 0;
    }
    t->body->insert(t->body->end(), reinterpret_cast<std::uint8_t*>(data),
                    reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() { init_curl_once(); }

    // Refuses any scheme but https before a handle exists, unless the scheme is http and the
    // caller allowed plain http; the protocol options below make curl hold the same choice.
    Result<HttpResponse> get(const HttpRequest& request) override {
        const auto address = parse_address(request.url);
        if (!address.has_value()) return address.error();
        if (address.value().scheme != "https" &&
            !(address.value().scheme == "http" && request.plain_http == PlainHttp::Allowed))
            return make_error("refused to fetch " + request.url + ": the address is not https");

        // unique_ptr owners free the handle and header list on every early return.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   &curl_easy_cleanup);
        if (!handle)
            return make_error("error sending request for url (" + request.url +
                              "): the HTTP client could not be created");
        CURL* h = handle.get();
        HttpResponse response;
        Transfer transfer{h, &response.body, request.max_body};
        char error_text[CURL_ERROR_SIZE] = {};

        const std::string accept = "Accept: " + request.accept;
        curl_slist* headers = curl_slist_append(nullptr, accept.c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
            headers, &curl_slist_free_all);

        // The read limit rounded up to whole seconds, at least 1: 1500 ms gives (1500+999)/1000 =
        // 2 s, 0 ms gives 1 s. With LOW_SPEED_LIMIT 1, a transfer below one byte per second for
        // that long ends.
        const long read_seconds =
            std::max<long>(1, static_cast<long>((request.limits.read.count() + 999) / 1000));
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        // Keeps curl from using signals for its time-outs, so get can run on any thread.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR,
                         request.plain_http == PlainHttp::Allowed ? "http,https" : "https");
        // A redirect never leaves TLS, also from a loopback development server.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
        // A loopback server is reached directly, whatever proxy the environment names.
        if (is_loopback_host(address.value().host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.limits.connect.count()));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, read_seconds);
        // Lets curl refuse early when the server announces a larger size; on_body still checks the
        // bytes that actually arrive.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

        const CURLcode code = curl_easy_perform(h);
        // Checked before the generic failure because the callback's abort surfaces as a write
        // error code, and both oversize paths share one message.
        if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED)
            return make_error("error sending request for url (" + request.url +
                              "): the response is larger than the limit of " +
                              std::to_string(request.max_body) + " bytes");
        if (code != CURLE_OK) {
            // curl writes its own detail into error_text on failure; when it is empty, the generic
            // text for the code is used.
            const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
            return make_error("error sending request for url (" + request.url + "): " + detail,
                              static_cast<int>(code));
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() {
    return std::make_unique<CurlHttpClient>();
}

// A missing host counts as empty and is refused. The brackets of an IPv6 literal are stripped so
// inet_pton can read it: "[::1]" becomes "::1".
Result<AddressParts> parse_address(std::string_view url) {
    const std::string text(url);
    auto parsed = Url::parse(text);
    if (!parsed.has_value()) return make_error("the address `" + text + "` does not parse");
    AddressParts parts{parsed.value().scheme(), parsed.value().host().value_or("")};
    if (parts.scheme.empty() || parts.host.empty())
        return make_error("the address `" + text + "` is not an absolute address with a host");
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    return parts;
}

bool is_loopback_host(std::string_view host) {
    const std::string name = to_lower(std::string(host));
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

// https gives Refused, since no plain http is needed. http gives Allowed only for a loopback host
// in a development build. Any other scheme, and http in every other case, gives nullopt.
std::optional<PlainHttp> plain_http_for(const AddressParts& address, BuildKind build) {
    if (address.scheme == "https") return PlainHttp::Refused;
    if (address.scheme == "http" && build == BuildKind::Development &&
        is_loopback_host(address.host))
        return PlainHttp::Allowed;
    return std::nullopt;
}

}  // namespace velmorin
