// The release manifest an update endpoint serves, and the choice of the
// installer entry for this build's platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"
#include "semver.h"

namespace velmorin {

// What this build was packaged as; fills the endpoint placeholders and names
// the platform keys tried in a manifest.
struct PlatformTarget {
    std::string target;       // "linux", "windows"
    std::string arch;         // "x86_64"
    std::string bundle_type;  // "deb", "nsis", "msi", "rpm", "appimage", "unknown"
};

PlatformTarget linux_target();
PlatformTarget windows_target();

// "<target>-<arch>-<bundle_type>", then "<target>-<arch>".
std::vector<std::string> platform_keys(const PlatformTarget& target);

struct InstallerEntry {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    // The announced version without its leading "v" characters.
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Absent when the manifest has no "platforms" field.
    std::optional<std::vector<std::pair<std::string, InstallerEntry>>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads a manifest body. Unknown fields are ignored; a known field given
// twice ("name" counts as "version") is an error.
Result<ReleaseManifest> parse_manifest(std::string_view json);

// The installer of the first platform key present, or the top-level "url"
// and "signature" when the manifest has no "platforms".
Result<InstallerEntry> choose_installer(const ReleaseManifest& manifest,
                                        const std::vector<std::string>& keys);

}  // namespace velmorin
