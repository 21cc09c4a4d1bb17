// A small blocking HTTP client for the updater: GET only, TLS with full
// certificate and host checks, redirects only to https, hard time and size
// limits. The one place that speaks libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace velmorin {

struct RequestLimits {
    // The whole request, body included.
    std::chrono::milliseconds total{std::chrono::seconds(30)};
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // A transfer that moves no byte for this long (whole seconds) ends.
    std::chrono::milliseconds read{std::chrono::seconds(30)};
};

// Manifests are a few hundred bytes; installers a few hundred MiB at most.
inline constexpr std::size_t kManifestSizeCap = std::size_t{1} << 20;
inline constexpr std::size_t kInstallerSizeCap = std::size_t{512} << 20;

enum class PlainHttp { Refused, Allowed };

struct HttpRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    RequestLimits limits;
    std::size_t max_body = kManifestSizeCap;
    // Allowed only for loopback addresses of development builds; the caller
    // decides (see plain_http_for).
    PlainHttp plain_http = PlainHttp::Refused;
    // A CA bundle used in place of the default bundle file (development
    // builds' test authority); the default certificate folder stays in use.
    std::optional<std::string> ca_file;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Contract: get() blocks the calling thread until the whole body has arrived
// or the request failed; any thread. A transport failure (connection, TLS,
// time-out, size cap, refused redirect) is an error; any HTTP status is a
// response.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

std::unique_ptr<HttpClient> make_curl_http_client();

struct AddressParts {
    std::string scheme;  // lower case
    std::string host;    // without the brackets of an IPv6 literal
};

// Reads an absolute address; an address that does not parse is an error.
Result<AddressParts> parse_address(std::string_view url);

// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

enum class BuildKind { Development, Release };

// Whether an address may be fetched: https always; plain http only from a
// loopback host in a development build. Absent: not at all.
std::optional<PlainHttp> plain_http_for(const AddressParts& address, BuildKind build);

}  // namespace velmorin
