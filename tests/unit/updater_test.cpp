/*
 * Tests the updater that make_updater builds from a configuration and an environment: endpoint
 * validation, placeholder filling, checking the endpoints in order, downloading with signature
 * checks, and installing through the system handler. UpdaterTest supplies a FakeHttpClient through
 * UpdaterEnvironment and records exit codes instead of exiting. HttpsUpdaterTest runs the libcurl
 * client against local TLS and plain servers. Both fixtures read one key pair and one package
 * signature that SignedRelease makes in each suite's setup, so its make must run before any test
 * builds a configuration.
 */
#include "updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tools/update_test_support.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::FakeHttpClient;
using testing_support::MinisignKeyPair;

// Reported when no endpoint yields a release and no earlier error was kept. The transport-failure
// and missing-version cases show that an earlier error wins over a later 404.
constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";
constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";
// The leading bytes of an ar archive. install accepts them as a package and refuses plain text
// with a format error.
const std::string kDeb =
    "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

// Builds manifest JSON with a single platform entry under key. The default key is the first
// fallback the Linux deb target looks for, so any other key leaves this platform without a match.
std::string manifest(std::string_view version, std::string_view url, std::string_view signature,
                     std::string_view key = "linux-x86_64-deb") {
    nlohmann::json m = {
        {"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-01-02T03:04:05Z"}};
    m["platforms"][std::string(key)] = {{"url", url}, {"signature", signature}};
    return m.dump();
}

// Every configuration runs version 1.0.35, requires signed versions and uses the passive install
// mode. development defaults to true, which the endpoint cases show is what lets plain http
// through from loopback hosts.
Config config_with(std::vector<std::string> endpoints, const std::string& public_key,
                   bool development = true) {
    Config c;
    c.product_name = "Velmorin";
    c.version = "1.0.35";
    c.identifier = "com.velmorin.test";
    c.development_build = development;
    c.updates.endpoints = std::move(endpoints);
    c.updates.public_key = public_key;
    c.updates.require_signed_version = true;
    c.updates.windows_install_mode = "passive";
    return c;
}

// A release key and a Debian package signed for 2.0.0, made once per suite.
class SignedRelease {
public:
    // The trusted comment names version 2.0.0, and download compares it with UpdateInfo::version,
    // which the other-version case relies on. The ASSERT macros only return from make, so a
    // failure here leaves the statics empty for the tests that follow.
    static void make(const fs::path& dir) {
        auto key = MinisignKeyPair::generate(dir, "release");
        ASSERT_TRUE(key.has_value());
        s_public_key = key->public_key_base64();
        testing_support::write_text(dir / "velmorin.deb", kDeb);
        s_signature =
            testing_support::base64(key->sign(dir / "velmorin.deb", "timestamp:1\tversion:2.0.0"));
        ASSERT_FALSE(s_signature.empty());
    }
    // Written by make and read by both fixtures. The signature is the base64 of what sign returns
    // for the package file.
    static inline std::string s_public_key;
    static inline std::string s_signature;
};

class UpdaterTest : public ::testing::Test {
protected:
    // The temporary directory and the signed release are made once for all tests in the suite and
    // removed in TearDownTestSuite.
    static void SetUpTestSuite() {
        s_dir = testing_support::make_temp_dir("updater_test");
        SignedRelease::make(s_dir);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    }

    // Reads m_http when called, so a test that replaces m_http must do it before make. The exit
    // lambda only records the code, so install's request to exit is observed instead of carried
    // out.
    Result<std::unique_ptr<Updater>> make(fake::FakeApp& app, fs::path temp_root = {}) {
        UpdaterEnvironment environment;
        environment.http = m_http;
        environment.temp_root = std::move(temp_root);
        environment.exit = [this](int code) { m_exit_codes.push_back(code); };
        return make_updater(app, std::move(environment));
    }

    static inline fs::path s_dir;
    // Each test starts with a fresh client that has no answers set.
    std::shared_ptr<FakeHttpClient> m_http = std::make_shared<FakeHttpClient>();
    std::vector<int> m_exit_codes;
};

TEST_F(UpdaterTest, ChecksTheConfiguredEndpoints) {
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        bool development;
        const char* error;  // empty: made
    } cases[] = {
        {"no endpoint", {}, true, "Updater does not have any endpoints set."},
        {"https", {"https://updates.example/latest.json"}, false, ""},
        {"http in a release build, even from loopback",
         {"http://127.0.0.1:5173/l.json"},
         false,
         kInsecure},
        {"http from another host in a development build",
         {"http://updates.example/l.json"},
         true,
         kInsecure},
        {"http from a host that only starts like loopback",
         {"http://127.0.0.1.example/l"},
         true,
         kInsecure},
        {"another scheme", {"ftp://127.0.0.1/l.json"}, true, kInsecure},
        {"http from 127.0.0.0/8 in a development build", {"http://127.8.9.10:1/l.json"}, true, ""},
        {"http from localhost in a development build", {"http://LOCALHOST:1/l.json"}, true, ""},
        {"http from ::1 in a development build", {"http://[::1]:1/l.json"}, true, ""},
        {"one insecure endpoint among secure ones",
         {"https://a.example/l.json", "http://b.example/l.json"},
         true,
         kInsecure},
    };
    // *c.error is true for a non-empty message. Plain http passes only in a development build and
    // only from a loopback host, and one insecure endpoint fails the whole list.
    for (const auto& c : cases) {
        fake::FakeApp app(config_with(c.endpoints, SignedRelease::s_public_key, c.development));
        const auto updater = make(app);
        if (*c.error) {
            ASSERT_FALSE(updater.has_value()) << c.name;
            EXPECT_EQ(updater.error().message, c.error) << c.name;
        } else {
            EXPECT_TRUE(updater.has_value()) << c.name << ": " << updater.error().message;
        }
    }

    // A host containing a space fails to parse, and an install mode other than passive, here
    // silent, is refused; neither message is checked.
    fake::FakeApp unparsable(config_with({"https://bad host/"}, SignedRelease::s_public_key));
    EXPECT_FALSE(make(unparsable).has_value());
    auto config = config_with({"https://a.example/"}, SignedRelease::s_public_key);
    config.updates.windows_install_mode = "silent";
    fake::FakeApp bad_mode(config);
    EXPECT_FALSE(make(bad_mode).has_value());
}

// The placeholders are filled with the target name, the architecture, the percent-encoded current
// version and the bundle type, so the plus and space in 1.0.35+b 1 become %2B and %20. The second
// call shows that percent-encoded braces are recognised as well, and the third that an address
// without placeholders is returned as is.
TEST_F(UpdaterTest, FillsTheEndpointPlaceholders) {
    EXPECT_EQ(
        endpoint_address("https://x/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
                         "1.0.35+b 1", linux_target()),
        "https://x/linux/x86_64/1.0.35%2Bb%201?b=deb");
    EXPECT_EQ(endpoint_address("https://x/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
                               "%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D",
                               "1.0.35", windows_target()),
              "https://x/windows-x86_64/1.0.35/nsis");
    EXPECT_EQ(endpoint_address("https://x/latest.json", "1.0.35", linux_target()),
              "https://x/latest.json");
}

TEST_F(UpdaterTest, AnswersTheCheckFromTheEndpoints) {
    const std::string a = "https://a.example/latest.json";
    const std::string b = "https://b.example/latest.json";
    const std::string newer = manifest("2.0.0", "https://a.example/velmorin.deb", "c2ln");
    // An update is reported only when the manifest version, after dropping a leading v, ranks
    // above 1.0.35. Build metadata is ignored, so v1.0.35+other is not newer; 1.0.35-rc.1 ranks
    // below its release, while 1.0.36-rc.1 is newer.
    struct Case {
        const char* name;
        std::function<void(FakeHttpClient&)> serve;
        const char* version;  // the update found; empty: none
        const char* error;    // empty: no error
    } cases[] = {
        {"204 is no update", [&](FakeHttpClient& h) { h.answer(a, 204); }, "", ""},
        {"a newer version", [&](FakeHttpClient& h) { h.answer(a, 200, newer); }, "2.0.0", ""},
        {"the running version",
         [&](FakeHttpClient& h) { h.answer(a, 200, manifest("1.0.35", "u", "s")); }, "", ""},
        {"the running version with a leading v and build metadata",
         [&](FakeHttpClient& h) { h.answer(a, 200, manifest("v1.0.35+other", "u", "s")); }, "", ""},
        {"a lower version",
         [&](FakeHttpClient& h) { h.answer(a, 200, manifest("1.0.9", "u", "s")); }, "", ""},
        {"a pre-release of the running version",
         [&](FakeHttpClient& h) { h.answer(a, 200, manifest("1.0.35-rc.1", "u", "s")); }, "", ""},
        {"a pre-release of the next version",
         [&](FakeHttpClient& h) { h.answer(a, 200, manifest("1.0.36-rc.1", "u", "s")); },
         "1.0.36-rc.1", ""},
        {"a lower version for other platforms only",
         [&](FakeHttpClient& h) {
             // The version is compared before the platforms are searched, so a lower version
             // listed only for another platform is no update, not the missing-platform error of
             // the 2.0.0 case below.
             h.answer(a, 200, manifest("1.0.1", "u", "s", "windows-x86_64"));
         },
         "", ""},
        {"404 from every endpoint", [&](FakeHttpClient& h) { h.answer(a, 404); }, "", kNoRelease},
        {"an error status, then a release",
         [&](FakeHttpClient& h) {
             // An error status or a malformed body moves on to the next endpoint, which then
             // supplies the release.
             h.answer(a, 500);
             h.answer(b, 200, newer);
         },
         "2.0.0", ""},
        {"a transport failure, then 404",
         [&](FakeHttpClient& h) {
             // The transport error is kept, so the later 404 reports it instead of the generic
             // no-release message.
             h.fail(a, "connection refused");
             h.answer(b, 404);
         },
         "", "connection refused"},
        {"a malformed manifest, then a release",
         [&](FakeHttpClient& h) {
             h.answer(a, 200, "{\"version\":");
             h.answer(b, 200, newer);
         },
         "2.0.0", ""},
        {"a manifest for other platforms only",
         [&](FakeHttpClient& h) {
             h.answer(a, 200, manifest("2.0.0", "u", "s", "windows-x86_64"));
         },
         "",
         R"(None of the fallback platforms ["linux-x86_64-deb", "linux-x86_64"] were found in )"
         "the response `platforms` object"},
        {"a manifest without a version, then 404",
         [&](FakeHttpClient& h) {
             h.answer(a, 200, "{}");
             h.answer(b, 404);
         },
         "", "missing field `version`"},
    };
    for (const auto& c : cases) {
        // A fresh client per case keeps earlier answers out, and it must be in place before make
        // reads m_http.
        m_http = std::make_shared<FakeHttpClient>();
        c.serve(*m_http);
        fake::FakeApp app(config_with({a, b}, SignedRelease::s_public_key));
        auto updater = make(app);
        ASSERT_TRUE(updater.has_value()) << c.name;
        // check gives an error, a value holding no update, or an UpdateInfo; the branches below
        // test them in that order.
        const auto checked = updater.value()->check();
        if (*c.error) {
            ASSERT_FALSE(checked.has_value()) << c.name;
            EXPECT_EQ(checked.error().message, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message;
        if (*c.version) {
            ASSERT_TRUE(checked.value().has_value()) << c.name;
            EXPECT_EQ(checked.value()->version, c.version) << c.name;
            // current_version comes from the configuration, not from the manifest.
            EXPECT_EQ(checked.value()->current_version, "1.0.35") << c.name;
        } else {
            EXPECT_FALSE(checked.value().has_value()) << c.name;
        }
    }
}

// The first endpoint that answers with a manifest ends the search, so the second is never
// requested and exactly one request is recorded. The leading v of v2.0.0 is dropped in the
// reported version.
TEST_F(UpdaterTest, StopsAtTheFirstManifestAndSendsTheUpdaterHeaders) {
    const std::string a = "https://a.example/latest.json";
    m_http->answer(a, 200, manifest("v2.0.0", "https://a.example/velmorin.deb", "c2ln"));
    fake::FakeApp app(
        config_with({a, "https://b.example/latest.json"}, SignedRelease::s_public_key));
    auto updater = make(app);
    ASSERT_TRUE(updater.has_value());
    const auto checked = updater.value()->check();
    ASSERT_TRUE(checked.has_value() && checked.value().has_value());
    const UpdateInfo& update = *checked.value();
    EXPECT_EQ(update.version, "2.0.0");
    EXPECT_EQ(update.download_url, "https://a.example/velmorin.deb");
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.notes, "Fixes");
    EXPECT_EQ(update.pub_date, "2026-01-02T03:04:05Z");
    // Passive comes from the configured install mode.
    EXPECT_EQ(update.install_mode, InstallMode::Passive);

    const auto requests = m_http->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The manifest request asks for JSON, names the running version in its user agent and is
    // capped at kManifestSizeCap.
    EXPECT_EQ(requests[0].accept, "application/json");
    EXPECT_EQ(requests[0].user_agent, "velmorin-updater/1.0.35");
    EXPECT_EQ(requests[0].max_body, kManifestSizeCap);
    EXPECT_EQ(requests[0].plain_http, PlainHttp::Refused);
}

// One updater is reused while the served answer and the UpdateInfo change: a verified download, a
// 404, altered bytes, a version other than the signed one, and an http address, each ending with
// its own error.
TEST_F(UpdaterTest, DownloadsOnlyVerifiedInstallers) {
    const std::string url = "https://a.example/velmorin.deb";
    fake::FakeApp app(config_with({"https://a.example/latest.json"}, SignedRelease::s_public_key));
    auto updater = make(app);
    ASSERT_TRUE(updater.has_value());
    UpdateInfo update{.version = "2.0.0",
                      .current_version = "1.0.35",
                      .download_url = url,
                      .signature = SignedRelease::s_signature};

    m_http->answer(url, 200, kDeb);
    const auto downloaded = updater.value()->download(update);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
    // A verified download returns the body bytes unchanged, and the installer request uses the
    // larger kInstallerSizeCap.
    EXPECT_EQ(downloaded.value(), bytes_of(kDeb));
    const auto request = m_http->requests().back();
    EXPECT_EQ(request.accept, "application/octet-stream");
    EXPECT_EQ(request.user_agent, "velmorin-updater/1.0.35");
    EXPECT_EQ(request.max_body, kInstallerSizeCap);

    m_http->answer(url, 404, "gone");
    const auto missing = updater.value()->download(update);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Download request failed with status: 404");

    m_http->answer(url, 200, kDeb + "tampered");
    const auto tampered = updater.value()->download(update);
    ASSERT_FALSE(tampered.has_value());
    EXPECT_EQ(tampered.error().message, "The signature verification failed");

    m_http->answer(url, 200, kDeb);
    update.version = "2.0.1";
    const auto other_version = updater.value()->download(update);
    ASSERT_FALSE(other_version.has_value());
    // rfind from position 0 checks only the message prefix, leaving the rest of the wording
    // unchecked.
    EXPECT_EQ(other_version.error().message.rfind("The update was signed for version 2.0.0 but", 0),
              0u);

    update.version = "2.0.0";
    // The address is checked on every download, not only when the manifest is read.
    update.download_url = "http://a.example/velmorin.deb";
    const auto insecure = updater.value()->download(update);
    ASSERT_FALSE(insecure.has_value());
    EXPECT_EQ(insecure.error().message,
              "The installer address must use a secure protocol like `https`.");
}

// install writes the bytes under temp_root in a file whose name starts with the product name, the
// version and updater-. It opens that file as a file URL through the system handler and asks to
// exit with code 0.
TEST_F(UpdaterTest, InstallsThroughTheSystemHandlerAndAsksForExit) {
    const fs::path temp_root = testing_support::make_temp_dir("updater_install");
    fake::FakeApp app(config_with({"https://a.example/latest.json"}, SignedRelease::s_public_key));
    auto updater = make(app, temp_root);
    ASSERT_TRUE(updater.has_value());
    const UpdateInfo update{.version = "2.0.0"};

    const auto installed = updater.value()->install(update, bytes_of(kDeb));
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    ASSERT_EQ(app.system_handler.opened.size(), 1u);
    EXPECT_EQ(app.system_handler.opened[0].rfind(
                  "file://" + temp_root.string() + "/Velmorin-2.0.0-updater-", 0),
              0u)
        << app.system_handler.opened[0];
    EXPECT_EQ(m_exit_codes, std::vector<int>{0});

    // Bytes that are not a package are refused with a format error.
    const auto garbage = updater.value()->install(update, bytes_of("garbage"));
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().message, "invalid updater binary format");
    std::error_code ignored;
    fs::remove_all(temp_root, ignored);
}

TEST(AddressTest, TellsLoopbackHosts) {
    for (const char* host :
         {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "localhost.example", "127.0.0.1.example", "::2", "",
                             "0.0.0.0", "::ffff:127.0.0.1", "127.1"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

// The libcurl client against local servers: a test authority and server
// certificates made by openssl, servers by tests/tools/update_server.py.
class HttpsUpdaterTest : public ::testing::Test {
protected:
    // All three servers read the same routes file and append to the same log, so write_routes must
    // create routes.json before they start. The plain server gets no certificate and serves plain
    // http. The servers are held by pointer and deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        s_dir = testing_support::make_temp_dir("https_updater_test");
        SignedRelease::make(s_dir);
        auto certificates = testing_support::TestCertificates::make(s_dir);
        ASSERT_TRUE(certificates.has_value()) << "openssl failed";
        s_certificates = *certificates;
        s_trusted = new testing_support::TestServer;
        s_self_signed = new testing_support::TestServer;
        s_plain = new testing_support::TestServer;
        write_routes("{}");
        ASSERT_TRUE(s_trusted->start(s_dir / "routes.json", s_dir / "requests.log",
                                     s_certificates.server_cert, s_certificates.server_key));
        ASSERT_TRUE(s_self_signed->start(s_dir / "routes.json", s_dir / "requests.log",
                                         s_certificates.self_signed_cert,
                                         s_certificates.self_signed_key));
        ASSERT_TRUE(s_plain->start(s_dir / "routes.json", s_dir / "requests.log"));
    }

    static void TearDownTestSuite() {
        delete s_trusted;
        delete s_self_signed;
        delete s_plain;
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    }

    // The CA variable is cleared after every test, so a test that sets it does not change what the
    // next one trusts.
    void TearDown() override { ::unsetenv(kTestCaFileVariable); }

    static void write_routes(const std::string& json) {
        // Written whole and renamed, so a request never reads half a file.
        testing_support::write_text(s_dir / "routes.tmp", json);
        fs::rename(s_dir / "routes.tmp", s_dir / "routes.json");
    }

    static void serve(const nlohmann::json& routes) { write_routes(routes.dump()); }

    static std::string trusted(std::string_view path, std::string_view host = "localhost") {
        return "https://" + std::string(host) + ":" + std::to_string(s_trusted->port()) +
               std::string(path);
    }

    // The app and the updater are kept in members, so a test can call download on m_updater after
    // check; each call replaces both. With trust_test_ca false, test_ca_file stays unset and the
    // updater must find the authority another way, such as the environment variable.
    Result<std::optional<UpdateInfo>> check(std::vector<std::string> endpoints,
                                            bool development = true, bool trust_test_ca = true) {
        m_app = std::make_unique<fake::FakeApp>(
            config_with(std::move(endpoints), SignedRelease::s_public_key, development));
        UpdaterEnvironment environment;
        if (trust_test_ca) environment.test_ca_file = s_certificates.ca_file.string();
        auto updater = make_updater(*m_app, std::move(environment));
        if (!updater.has_value()) return updater.error();
        m_updater = std::move(updater).value();
        return m_updater->check();
    }

    // Calls the libcurl client directly, without an updater, so the limits and the body cap can be
    // set per request. It always trusts the test authority.
    static Result<HttpResponse> fetch(const std::string& url, RequestLimits limits = {},
                                      std::size_t cap = kManifestSizeCap) {
        return make_curl_http_client()->get(
            HttpRequest{.url = url,
                        .accept = "application/json",
                        .user_agent = "velmorin-updater/test",
                        .limits = limits,
                        .max_body = cap,
                        .ca_file = s_certificates.ca_file.string()});
    }

    static inline fs::path s_dir;
    static inline testing_support::TestCertificates s_certificates;
    static inline testing_support::TestServer* s_trusted = nullptr;
    static inline testing_support::TestServer* s_self_signed = nullptr;
    static inline testing_support::TestServer* s_plain = nullptr;
    std::unique_ptr<fake::FakeApp> m_app;
    std::unique_ptr<Updater> m_updater;
};

TEST_F(HttpsUpdaterTest, FindsAReleaseOverTlsWithTheTestAuthority) {
    serve({{"/latest.json",
            {{"status", 200}, {"body", manifest("2.0.0", trusted("/velmorin.deb"), "c2ln")}}}});
    // The development build reads the authority from the environment.
    ::setenv(kTestCaFileVariable, s_certificates.ca_file.c_str(), 1);
    const auto checked = check({trusted("/latest.json")}, true, false);
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    ASSERT_TRUE(checked.value().has_value());
    EXPECT_EQ(checked.value()->version, "2.0.0");

    // The last request line of the server's log carries our headers.
    const std::string log = testing_support::read_text(s_dir / "requests.log");
    // Searching back from size - 2 skips the newline that ends the log, so the substring is the
    // last whole line.
    const auto last = nlohmann::json::parse(log.substr(log.rfind('\n', log.size() - 2) + 1));
    EXPECT_EQ(last["path"], "/latest.json");
    EXPECT_EQ(last["headers"]["Accept"], "application/json");
    EXPECT_EQ(last["headers"]["User-Agent"], "velmorin-updater/1.0.35");
}

// A 204 means no update, an unrouted path gives the no-release error, and a 500 falls through to
// the next endpoint.
TEST_F(HttpsUpdaterTest, AnswersByStatus) {
    serve({{"/none.json", {{"status", 204}}},
           {"/broken.json", {{"status", 500}, {"body", "oops"}}},
           {"/latest.json",
            {{"status", 200}, {"body", manifest("2.0.0", trusted("/velmorin.deb"), "c2ln")}}}});
    const auto none = check({trusted("/none.json")});
    ASSERT_TRUE(none.has_value()) << none.error().message;
    EXPECT_FALSE(none.value().has_value());

    const auto missing = check({trusted("/missing.json")});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, kNoRelease);

    const auto second = check({trusted("/broken.json"), trusted("/latest.json")});
    ASSERT_TRUE(second.has_value()) << second.error().message;
    ASSERT_TRUE(second.value().has_value());
    EXPECT_EQ(second.value()->version, "2.0.0");
}

TEST_F(HttpsUpdaterTest, RefusesServersItCannotTrust) {
    serve({{"/latest.json", {{"status", 204}}}});
    const std::string self_signed =
        "https://localhost:" + std::to_string(s_self_signed->port()) + "/latest.json";
    struct Case {
        const char* name;
        std::string endpoint;
        bool development;
    } cases[] = {
        {"a self-signed certificate", self_signed, true},
        {"a certificate for another host name", trusted("/latest.json", "127.0.0.1"), true},
        // A release build trusts the system's authorities only.
        {"the test authority in a release build", trusted("/latest.json"), false},
    };
    // Each failure must be a transport error whose message starts with the request prefix and the
    // endpoint and mentions SSL.
    for (const auto& c : cases) {
        const auto checked = check({c.endpoint}, c.development);
        ASSERT_FALSE(checked.has_value()) << c.name;
        EXPECT_EQ(checked.error().message.rfind(
                      "error sending request for url (" + c.endpoint + "): ", 0),
                  0u)
            << c.name << ": " << checked.error().message;
        EXPECT_NE(checked.error().message.find("SSL"), std::string::npos)
            << c.name << ": " << checked.error().message;
    }
}

TEST_F(HttpsUpdaterTest, FollowsRedirectsOnlyToHttps) {
    const std::string plain_target =
        "http://127.0.0.1:" + std::to_string(s_plain->port()) + "/latest.json";
    serve({{"/to-http", {{"status", 302}, {"headers", {{"Location", plain_target}}}}},
           {"/to-https", {{"status", 301}, {"headers", {{"Location", trusted("/latest.json")}}}}},
           {"/latest.json", {{"status", 204}}}});
    // A redirect to http is refused by the client even in a development build, while a redirect to
    // https is followed and reaches the 204 route.
    const auto refused = check({trusted("/to-http")});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find(R"(Protocol "http" not supported)"), std::string::npos)
        << refused.error().message;

    const auto followed = check({trusted("/to-https")});
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    EXPECT_FALSE(followed.value().has_value());

    // Plain http from loopback is for development builds only.
    const auto plain = check({plain_target}, true, false);
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_FALSE(plain.value().has_value());
}

TEST_F(HttpsUpdaterTest, EndsSlowTransfersAtTheTimeLimit) {
    // The drip setting slows the body until the transfer outlasts the 400 ms total limit, which
    // must end it with a timed-out error.
    serve({{"/slow", {{"status", 200}, {"body", std::string(40, 'x')}, {"drip", 0.05}}}});
    RequestLimits limits;
    limits.total = std::chrono::milliseconds(400);
    const auto slow = fetch(trusted("/slow"), limits);
    ASSERT_FALSE(slow.has_value());
    EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;
}

TEST_F(HttpsUpdaterTest, EndsStalledTransfersAtTheReadLimit) {
    // A drip of 5 leaves the connection silent longer than the one-second read limit, reported as
    // too slow.
    serve({{"/stalled", {{"status", 200}, {"body", "xy"}, {"drip", 5}}}});
    RequestLimits limits;
    limits.read = std::chrono::seconds(1);
    const auto stalled = fetch(trusted("/stalled"), limits);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_NE(stalled.error().message.find("too slow"), std::string::npos)
        << stalled.error().message;
}

TEST_F(HttpsUpdaterTest, RefusesBodiesOverTheCap) {
    // One byte over the cap fails whether or not the server sends a length, and a body of exactly
    // the cap succeeds. The expected message assumes kManifestSizeCap is 1048576.
    const std::string big(kManifestSizeCap + 1, 'x');
    serve({{"/sized", {{"status", 200}, {"body", big}}},
           {"/unsized", {{"status", 200}, {"body", big}, {"length", false}}},
           {"/fits", {{"status", 200}, {"body", std::string(kManifestSizeCap, 'x')}}}});
    const std::string expected = "the response is larger than the limit of 1048576 bytes";
    for (const char* path : {"/sized", "/unsized"}) {
        const auto response = fetch(trusted(path));
        ASSERT_FALSE(response.has_value()) << path;
        EXPECT_NE(response.error().message.find(expected), std::string::npos)
            << path << ": " << response.error().message;
    }
    const auto fits = fetch(trusted("/fits"));
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_EQ(fits.value().body.size(), kManifestSizeCap);
}

// The installer is served from a file, so the served bytes equal kDeb and verify against the
// suite's signature.
TEST_F(HttpsUpdaterTest, DownloadsAndVerifiesTheInstaller) {
    testing_support::write_text(s_dir / "served.deb", kDeb);
    serve({{"/latest.json",
            {{"status", 200},
             {"body", manifest("2.0.0", trusted("/velmorin.deb"), SignedRelease::s_signature)}}},
           {"/velmorin.deb", {{"status", 200}, {"body_file", (s_dir / "served.deb").string()}}}});
    const auto checked = check({trusted("/latest.json")});
    ASSERT_TRUE(checked.has_value() && checked.value().has_value());
    const auto downloaded = m_updater->download(*checked.value());
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
    EXPECT_EQ(downloaded.value(), bytes_of(kDeb));

    // Serving again without the installer route makes the same UpdateInfo get a 404.
    serve({{"/latest.json",
            {{"status", 200},
             {"body", manifest("2.0.0", trusted("/velmorin.deb"), SignedRelease::s_signature)}}}});
    const auto missing = m_updater->download(*checked.value());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Download request failed with status: 404");
}

}  // namespace
}  // namespace velmorin
