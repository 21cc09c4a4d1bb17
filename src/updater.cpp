/*
 * Implements the HTTP updater behind the Updater interface. make_updater fills in each configured
 * endpoint's placeholders, rejects any address that plain_http_for refuses for the build kind, and
 * reads the install mode. It picks a test certificate bundle for development builds only and then
 * builds an HttpUpdater. check() tries the endpoints in order for a release manifest and chooses
 * the installer for the platform. download() fetches that installer and verifies it in memory.
 * install() unpacks the bytes and passes them, with an exit callback, to install_on_linux.
 */
#include "updater.h"

#include <cctype>
#include <cstdlib>

#include "minisign.h"
#include "platform/app.h"
#include "url.h"

namespace velmorin {

namespace {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Searching resumes after the inserted text, so a replacement that contains the pattern is not
// scanned again: replacing "a" with "aa" in "a" gives "aa" and stops.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// plain_http is settled once, in make_updater, from the filled-in address and the build kind.
struct Endpoint {
    std::string url;
    PlainHttp plain_http = PlainHttp::Refused;
};

class HttpUpdater final : public Updater {
public:
    HttpUpdater(platform::App& app, UpdaterEnvironment environment, std::vector<Endpoint> endpoints,
                InstallMode mode, BuildKind build, std::optional<std::string> ca_file)
        : m_app(app),
          m_env(std::move(environment)),
          m_endpoints(std::move(endpoints)),
          m_mode(mode),
          m_build(build),
          m_ca_file(std::move(ca_file)) {}

    Result<std::optional<UpdateInfo>> check() override {
        const Config& config = m_app.config();
        std::optional<Error> last_error;
        std::optional<ReleaseManifest> manifest;
        // The first endpoint that returns a parseable manifest wins. Transport and parse failures
        // are kept, so the last one can be reported if no endpoint succeeds.
        for (const Endpoint& endpoint : m_endpoints) {
            auto response = m_env.http->get(
                request(endpoint.url, "application/json", kManifestSizeCap, endpoint.plain_http));
            if (!response.has_value()) {
                last_error = response.error();
                continue;
            }
            const long status = response.value().status;
            // Another endpoint may still answer; a status alone is not worth
            // reporting over a later failure.
            if (status < 200 || status > 299) continue;
            // A 204 status ends the search at once with no update, and later endpoints are not
            // asked.
            if (status == 204) return std::optional<UpdateInfo>();
            const auto& body = response.value().body;
            // The body bytes are viewed as text where they are, without copying.
            auto parsed = parse_manifest(
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
            if (!parsed.has_value()) {
                last_error = parsed.error();
                continue;
            }
            manifest = std::move(parsed).value();
            break;
        }
        if (!manifest) {
            if (last_error) return *last_error;
            return make_error("Could not fetch a valid release JSON from the remote");
        }

        // The running version may carry leading 'v' characters. Only a manifest version strictly
        // above it counts, so an equal or older release means no update.
        ASSIGN_OR_RETURN(const SemVer current, parse_semver(strip_leading_v(config.version)));
        if (compare_precedence(manifest->semver, current) <= 0) return std::optional<UpdateInfo>();
        // If no installer is found for this platform, the whole check fails.
        ASSIGN_OR_RETURN(InstallerEntry entry,
                         choose_installer(*manifest, platform_keys(m_env.target)));

        UpdateInfo update;
        update.version = manifest->version;
        update.current_version = config.version;
        update.download_url = std::move(entry.url);
        update.signature = std::move(entry.signature);
        update.notes = manifest->notes;
        update.pub_date = manifest->pub_date;
        update.install_mode = m_mode;
        return std::optional<UpdateInfo>(std::move(update));
    }

    Result<Bytes> download(const UpdateInfo& update) override {
        // The download address comes from the manifest, not the configuration, so it is checked
        // against the build kind again here.
        ASSIGN_OR_RETURN(const AddressParts address, parse_address(update.download_url));
        const auto plain = plain_http_for(address, m_build);
        if (!plain)
            return make_error("The installer address must use a secure protocol like `https`.");
        ASSIGN_OR_RETURN(HttpResponse response,
                         m_env.http->get(request(update.download_url, "application/octet-stream",
                                                 kInstallerSizeCap, *plain)));
        if (response.status < 200 || response.status > 299)
            return make_error("Download request failed with status: " +
                              std::to_string(response.status));
        const auto rule = m_app.config().updates.require_signed_version ? SignedVersion::Required
                                                                        : SignedVersion::Optional;
        // Verified here, in memory: nothing reaches the disk before this passes.
        RETURN_IF_ERROR(verify_installer(m_app.config().updates.public_key, update.signature,
                                         response.body, update.version, rule));
        return std::move(response.body);
    }

    Result<void> install(const UpdateInfo& update, std::span<const std::uint8_t> bytes) override {
        ASSIGN_OR_RETURN(const InstallerPackage package,
                         unpack_installer(bytes, linux_installer_kinds()));
        const std::filesystem::path temp_root =
            m_env.temp_root.empty() ? std::filesystem::temp_directory_path() : m_env.temp_root;
        // On success, ending the process is left to the exit callback taken from the environment.
        return install_on_linux(package, LinuxInstall{.product_name = m_app.config().product_name,
                                                      .version = update.version,
                                                      .temp_root = temp_root,
                                                      .system = m_app.system(),
                                                      .exit = m_env.exit});
    }

private:
    // Every request carries the same user agent, limits and certificate bundle. Only the accepted
    // type, the size cap and the plain-HTTP rule differ between manifest and installer fetches.
    HttpRequest request(const std::string& url, std::string accept, std::size_t cap,
                        PlainHttp plain) const {
        return HttpRequest{.url = url,
                           .accept = std::move(accept),
                           .user_agent = updater_user_agent(m_app.config().version),
                           .limits = m_env.limits,
                           .max_body = cap,
                           .plain_http = plain,
                           .ca_file = m_ca_file};
    }

    platform::App& m_app;
    UpdaterEnvironment m_env;
    std::vector<Endpoint> m_endpoints;
    InstallMode m_mode;
    BuildKind m_build;
    std::optional<std::string> m_ca_file;
};

}  // namespace

// The encoded placeholders are replaced first, so an endpoint whose braces were already
// percent-encoded still gets filled in. Only the version is percent-encoded; target, arch and
// bundle type go in as they are. With target.target "linux", "/{{target}}" becomes "/linux".
std::string endpoint_address(std::string_view endpoint, std::string_view current_version,
                             const PlatformTarget& target) {
    const std::string version = percent_encode(current_version);
    std::string url(endpoint);
    url = replace_all(std::move(url), "%7B%7Bcurrent_version%7D%7D", version);
    url = replace_all(std::move(url), "%7B%7Btarget%7D%7D", target.target);
    url = replace_all(std::move(url), "%7B%7Barch%7D%7D", target.arch);
    url = replace_all(std::move(url), "%7B%7Bbundle_type%7D%7D", target.bundle_type);
    url = replace_all(std::move(url), "{{current_version}}", version);
    url = replace_all(std::move(url), "{{target}}", target.target);
    url = replace_all(std::move(url), "{{arch}}", target.arch);
    url = replace_all(std::move(url), "{{bundle_type}}", target.bundle_type);
    return url;
}

std::string updater_user_agent(std::string_view version) {
    return "velmorin-updater/" + std::string(version);
}

Result<std::unique_ptr<Updater>> make_updater(platform::App& app, UpdaterEnvironment environment) {
    const Config& config = app.config();
    // An empty endpoint list fails creation outright instead of yielding an updater that can never
    // check.
    if (config.updates.endpoints.empty())
        return make_error("Updater does not have any endpoints set.");
    const BuildKind build = config.development_build ? BuildKind::Development : BuildKind::Release;

    std::vector<Endpoint> endpoints;
    for (const auto& configured : config.updates.endpoints) {
        // Each address is checked after its placeholders are filled in. A single refused endpoint
        // fails the whole updater.
        Endpoint endpoint{endpoint_address(configured, config.version, environment.target)};
        ASSIGN_OR_RETURN(const AddressParts address, parse_address(endpoint.url));
        const auto plain = plain_http_for(address, build);
        if (!plain) return make_error(std::string(kInsecureEndpoint));
        endpoint.plain_http = *plain;
        endpoints.push_back(std::move(endpoint));
    }

    // An empty windows_install_mode means Passive; any text that parse_install_mode does not
    // recognise is an error.
    InstallMode mode = InstallMode::Passive;
    if (!config.updates.windows_install_mode.empty()) {
        const auto parsed = parse_install_mode(config.updates.windows_install_mode);
        if (!parsed)
            return make_error("unknown install mode `" + config.updates.windows_install_mode +
                              "`; expected basicUi, quiet or passive");
        mode = *parsed;
    }

    // Release builds trust the system's authorities only.
    std::optional<std::string> ca_file;
    // The environment's test_ca_file comes first. The environment variable is read only when that
    // is absent, and only if the variable is non-empty.
    if (build == BuildKind::Development) {
        ca_file = environment.test_ca_file;
        if (!ca_file)
            if (const char* value = std::getenv(kTestCaFileVariable); value && *value)
                ca_file = std::string(value);
    }
    // A client supplied by the caller, as in tests, is kept.
    if (!environment.http) environment.http = make_curl_http_client();
    return std::unique_ptr<Updater>(std::make_unique<HttpUpdater>(
        app, std::move(environment), std::move(endpoints), mode, build, std::move(ca_file)));
}

}  // namespace velmorin
