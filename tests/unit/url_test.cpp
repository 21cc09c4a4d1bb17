// Parsed addresses, origins, and the address tests that decide what belongs
// to the application.
#include "url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmorin {
namespace {

// An empty optional means the part is absent, while an empty query string means a query that is
// present but empty.
struct ParseCase {
    const char* name;
    const char* text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
};

TEST(Url, ReadsTheFivePartsAsTheBrowserWould) {
    const ParseCase cases[] = {
        {"scheme and host are lower-cased, the path is not",
         "HTTPS://Chat.Corp.EXAMPLE:8443/Call?Room=1", "https", "chat.corp.example", 8443, "/Call",
         "Room=1"},
        {"a web address without a path names the root", "http://127.0.0.1:5173", "http",
         "127.0.0.1", 5173, "/", std::nullopt},
        {"a bare question mark is an empty query", "http://h.example/?", "http", "h.example",
         std::nullopt, "/", ""},
        {"dot segments are removed", "http://h.example/a/../api/x", "http", "h.example",
         std::nullopt, "/api/x", std::nullopt},
        {"escaped letters are read as letters", "http://h.example/%61pi/x", "http", "h.example",
         std::nullopt, "/api/x", std::nullopt},
        {"an empty port is no port", "http://h.example:/", "http", "h.example", std::nullopt, "/",
         std::nullopt},
        {"an IPv6 host keeps its brackets", "http://[::1]:8080/x", "http", "[::1]", 8080, "/x",
         std::nullopt},
        {"brackets in the query are escaped, not refused", "http://h.example/?a[]=1|2", "http",
         "h.example", std::nullopt, "/", "a%5B%5D=1%7C2"},
        {"a second hash is part of the fragment", "http://h.example/p#a#b", "http", "h.example",
         std::nullopt, "/p", std::nullopt},
        {"mailto has a path and no host", "mailto:someone@corp.example", "mailto", std::nullopt,
         std::nullopt, "someone@corp.example", std::nullopt},
        {"tel has a path and no host", "tel:+15551234", "tel", std::nullopt, std::nullopt,
         "+15551234", std::nullopt},
        {"file with an empty authority has no host", "file:///tmp/x", "file", std::nullopt,
         std::nullopt, "/tmp/x", std::nullopt},
        {"blob carries the inner address as its path", "blob:http://127.0.0.1:5173/uuid", "blob",
         std::nullopt, std::nullopt, "http://127.0.0.1:5173/uuid", std::nullopt},
        {"about:blank", "about:blank", "about", std::nullopt, std::nullopt, "blank", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // text() must return the input exactly as given, capitals included, even where scheme,
        // host and path are normalized in the other getters.
        auto url = Url::parse(c.text);
        // ASSERT stops the whole test at the first case that fails to parse, printing the parser's
        // error message.
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(url.value().text(), c.text);
        EXPECT_EQ(url.value().scheme(), c.scheme);
        EXPECT_EQ(url.value().host(), c.host);
        EXPECT_EQ(url.value().port(), c.port);
        // The path is read after dot segments are removed and escaped letters decoded, so
        // /a/../api/x and /%61pi/x both become /api/x.
        EXPECT_EQ(url.value().path(), c.path);
        EXPECT_EQ(url.value().query(), c.query);
    }
}

TEST(Url, RelativeAndMalformedAddressesDoNotParse) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"an absolute path", "/api/v1/sso/init"},
        {"a bare word", "relative"},
        {"the opaque origin's serialization", "null"},
        {"a scheme-relative address", "//h.example/x"},
        {"a web address without a host", "http:///x"},
        {"a web address with only a scheme", "http://"},
        {"a web address in the opaque form", "https:h.example"},
        {"a port beyond 65535", "http://h.example:65536/"},
        {"a space in the host", "http://h .example/"},
        {"a backslash in the authority", "http://evil.example\\@chat.corp.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every one of these must fail, relative forms included, so callers only ever hold
        // absolute addresses.
        EXPECT_FALSE(Url::parse(c.text).has_value());
    }
}

TEST(Url, OriginsCompareSchemeHostAndPortWithDefaultPorts) {
    const struct {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http without a port is port 80", "http://h.example/", "http://h.example:80/x", true},
        {"https without a port is port 443", "https://h.example", "https://h.example:443/", true},
        {"ws without a port is port 80", "ws://h.example/s", "ws://h.example:80/", true},
        {"wss without a port is port 443", "wss://h.example/s", "wss://h.example:443/", true},
        {"another port is another origin", "http://h.example:8080/", "http://h.example/", false},
        {"another scheme is another origin", "http://h.example/", "https://h.example/", false},
        {"http and ws are not the same origin", "http://h.example/", "ws://h.example/", false},
        {"case does not matter", "HTTP://H.Example/", "http://h.example/", true},
        {"path and query do not matter", "http://h.example/a?b", "http://h.example/c", true},
        {"a subdomain is another origin", "https://a.h.example/", "https://h.example/", false},
        {"mailto is opaque, even against itself", "mailto:a@h.example", "mailto:a@h.example",
         false},
        {"about:blank is opaque, even against itself", "about:blank", "about:blank", false},
        {"a blob takes the origin inside it", "blob:http://127.0.0.1:5173/uuid",
         "http://127.0.0.1:5173/", true},
        {"a blob of a foreign page is foreign", "blob:https://other.example/uuid",
         "http://127.0.0.1:5173/", false},
        {"a blob of a non-web address is opaque", "blob:ftp://h.example/x", "ftp://h.example/",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Url::parse(c.a);
        auto b = Url::parse(c.b);
        ASSERT_TRUE(a.has_value() && b.has_value());
        // Checked in both directions, so same_as must give the same answer either way round.
        EXPECT_EQ(a.value().origin().same_as(b.value().origin()), c.same);
        // Opaque origins, such as mailto, about:blank or a blob of a non-web address, are never
        // equal, even to an identical origin.
        EXPECT_EQ(b.value().origin().same_as(a.value().origin()), c.same);
    }
}

TEST(Url, InnerOriginReadsTheAddressAfterBlob) {
    auto blob = Url::parse("blob:http://127.0.0.1:5173/0c1e-44");
    ASSERT_TRUE(blob.has_value());
    // The inner origin of a blob is the scheme, host and port of the web address after the blob:
    // prefix, and it is not opaque.
    auto origin = inner_origin(blob.value());
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin.value().scheme, "http");
    EXPECT_EQ(origin.value().host, "127.0.0.1");
    EXPECT_EQ(origin.value().port, 5173);
    EXPECT_FALSE(origin.value().opaque);

    // A plain web address, a blob of null or about:blank, a nested blob and a blob of a relative
    // path all yield no inner origin.
    for (const char* text : {"http://127.0.0.1:5173/x", "blob:null/uuid", "blob:about:blank",
                             "blob:blob:http://h/x", "blob:/relative"}) {
        SCOPED_TRACE(text);
        auto url = Url::parse(text);
        ASSERT_TRUE(url.has_value());
        EXPECT_FALSE(inner_origin(url.value()).has_value());
    }
}

TEST(Url, ParentDomainDropsTheFirstLabelOnlyWhenTwoRemain) {
    const struct {
        const char* host;
        const char* parent;
    } cases[] = {
        {"localhost", "localhost"},
        {"corp.example", "corp.example"},
        {"chat.corp.example", "corp.example"},
        {"eu.chat.corp.example", "chat.corp.example"},
        {"127.0.0.1", "0.0.1"},
        {"[::1]", "[::1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(parent_domain(c.host), c.parent);
    }
}

// Shared by both address tests: the application's address, the address under test and whether it
// is expected to count as the application's.
struct AddressCase {
    const char* name;
    const char* app;
    const char* address;
    bool belongs;
};

TEST(Url, BelongsToAppBySameOriginOrHttpsUnderTheParentDomain) {
    const AddressCase cases[] = {
        {"the application's own origin", "https://chat.corp.example/",
         "https://chat.corp.example/x", true},
        {"upper-case scheme and host", "https://chat.corp.example/", "HTTPS://CHAT.Corp.Example/",
         true},
        {"the default port written out", "https://chat.corp.example/",
         "https://chat.corp.example:443/", true},
        {"the parent domain itself over https", "https://chat.corp.example/",
         "https://corp.example/sso", true},
        {"a sibling subdomain over https", "https://chat.corp.example/",
         "https://files.corp.example/", true},
        {"a deeper subdomain over https", "https://chat.corp.example/",
         "https://a.files.corp.example/", true},
        {"a sibling over https on another port", "https://chat.corp.example/",
         "https://files.corp.example:8443/", true},
        {"a sibling subdomain over http", "https://chat.corp.example/",
         "http://files.corp.example/", false},
        {"the application's host over http", "https://chat.corp.example/",
         "http://chat.corp.example/", false},
        {"a host that only ends in the same letters", "https://chat.corp.example/",
         "https://evilcorp.example/", false},
        {"the parent domain inside another site", "https://chat.corp.example/",
         "https://corp.example.evil.test/", false},
        {"another site", "https://chat.corp.example/", "https://other.example/", false},
        {"a mail address on the domain", "https://chat.corp.example/",
         "mailto:someone@corp.example", false},
        {"a blob of the application", "https://chat.corp.example/",
         "blob:https://chat.corp.example/uuid", true},
        {"a two-label host is its own parent domain", "https://corp.example/",
         "https://chat.corp.example/", true},
        {"a two-label host is not a parent of its neighbour", "https://corp.example/",
         "https://example/", false},
        {"same host, same port", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/call", true},
        {"same host, another port", "http://127.0.0.1:5173/", "http://127.0.0.1:5174/", false},
        {"same host, no port is port 80", "http://127.0.0.1:5173/", "http://127.0.0.1/", false},
        {"the http application is not reached over https", "http://127.0.0.1:5173/",
         "https://127.0.0.1:5173/", false},
        {"no parent-domain rule for an http application", "http://127.0.0.1:5173/",
         "https://x.0.0.1/", false},
        {"port 80 written out equals no port", "http://chat.corp.example/",
         "http://chat.corp.example:80/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = Url::parse(c.app);
        auto address = Url::parse(c.address);
        ASSERT_TRUE(app.has_value() && address.has_value());
        // The cases require the same origin, or https to the app's parent domain or any host
        // ending in a dot plus it; evilcorp.example fails that suffix test, and an http app gets
        // no parent-domain rule, so x.0.0.1 is refused.
        EXPECT_EQ(belongs_to_app(address.value(), app.value()), c.belongs);
    }
}

TEST(Url, AnAppPageBelongsAndIsNotUnderApi) {
    const AddressCase cases[] = {
        {"the root", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/", true},
        {"a page", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/chat/7?x=1", true},
        {"under /api/", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/api/", false},
        {"deep under /api/", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/api/v1/x", false},
        {"/api without the slash", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/api", true},
        {"/apix", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/apix/", true},
        {"/API/ in capitals", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/API/x", true},
        {"/api/ reached through dot segments", "http://127.0.0.1:5173/",
         "http://127.0.0.1:5173/x/../api/v1", false},
        {"/api/ with an escaped letter", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/%61pi/v1",
         false},
        {"another site", "http://127.0.0.1:5173/", "http://localhost:5173/", false},
        {"a sibling subdomain page", "https://chat.corp.example/", "https://files.corp.example/",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = Url::parse(c.app);
        auto address = Url::parse(c.address);
        ASSERT_TRUE(app.has_value() && address.has_value());
        // A page must belong to the application and its decoded path must not start with /api/;
        // /api, /apix/ and /API/x pass, as the match needs the trailing slash and is
        // case-sensitive, while /x/../api/v1 and /%61pi/v1 are caught after decoding.
        EXPECT_EQ(is_app_page(address.value(), app.value()), c.belongs);
    }
}

}  // namespace
}  // namespace velmorin
