// The updater component: made from the configuration, it asks the update
// endpoints for a release manifest, downloads and verifies the installer,
// and hands the verified installer to the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.h"
#include "installer.h"
#include "manifest.h"
#include "result.h"

namespace velmorin {

namespace platform {
class App;
}

using Bytes = std::vector<std::uint8_t>;

// One announced release, as the check describes it.
struct UpdateInfo {
    // Without leading "v" characters.
    std::string version;
    std::string current_version;
    std::string download_url;
    // Base64 of the whole minisign signature file.
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

// Contract: every call blocks the calling thread (never the main thread)
// until it is done. check() answers no update (absent), an update or an
// error; download() answers the installer bytes only after their signature
// has been verified; install() ends the process on success (it asks for the
// exit and returns) and returns an error otherwise.
class Updater {
public:
    virtual ~Updater() = default;
    virtual Result<std::optional<UpdateInfo>> check() = 0;
    virtual Result<Bytes> download(const UpdateInfo& update) = 0;
    virtual Result<void> install(const UpdateInfo& update, std::span<const std::uint8_t> bytes) = 0;
};

// What the updater needs besides the configuration; tests replace parts.
struct UpdaterEnvironment {
    RequestLimits limits;
    // Null: the libcurl client.
    std::shared_ptr<HttpClient> http;
    PlatformTarget target = linux_target();
    // Empty: the system's temporary folder.
    std::filesystem::path temp_root;
    // Ends the process with the code; the shell wires it to its exit request.
    std::function<void(int)> exit;
    // Read only by development builds: an extra certificate authority bundle.
    std::optional<std::string> test_ca_file;
};

// The environment variable a development build reads for test_ca_file.
inline constexpr const char* kTestCaFileVariable = "VELMORIN_TEST_CA_FILE";

// The endpoint with its placeholders filled: the running version
// (percent-encoded), target, arch and bundle type.
std::string endpoint_address(std::string_view endpoint, std::string_view current_version,
                             const PlatformTarget& target);

// "velmorin-updater/<version>".
std::string updater_user_agent(std::string_view version);

// Checks the configured endpoints (present, parseable, https or a
// development loopback address) and the install mode. The app must outlive
// the updater.
Result<std::unique_ptr<Updater>> make_updater(platform::App& app, UpdaterEnvironment environment);

}  // namespace velmorin
