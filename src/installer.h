// Installer packages: which kind a verified download is, how the Windows
// installers are started (as data), and the Linux hand-over to the system's
// package handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_handler.h"
#include "result.h"

namespace velmorin {

enum class InstallerKind { Exe, Msi, Deb };

// ".exe", ".msi", ".deb".
std::string_view installer_extension(InstallerKind kind);

// The kinds a build can install: Windows takes executables and Windows
// Installer packages, Linux takes Debian packages.
std::vector<InstallerKind> windows_installer_kinds();
std::vector<InstallerKind> linux_installer_kinds();

// The kind named by a file's first bytes ("MZ", the compound-document
// signature, an ar archive whose first member is "debian-binary"); absent
// for anything else, ZIP archives included.
std::optional<InstallerKind> installer_kind_of(std::span<const std::uint8_t> bytes);

struct InstallerPackage {
    InstallerKind kind = InstallerKind::Exe;
    std::vector<std::uint8_t> bytes;
};

// The installer in a download: the file itself, or from a ZIP archive its
// first entry whose name ends in the extension of an accepted kind.
Result<InstallerPackage> unpack_installer(std::span<const std::uint8_t> bytes,
                                          std::span<const InstallerKind> accepted);

enum class InstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet" or "passive"; anything else is absent.
std::optional<InstallMode> parse_install_mode(std::string_view text);

// One argument quoted so that the Windows command-line reader gives it back
// unchanged.
std::string quote_windows_argument(std::string_view argument);

// The arguments of an executable installer that updates in place and
// relaunches the shell with its own arguments (the program path left out).
std::string exe_installer_arguments(InstallMode mode, const std::vector<std::string>& shell_args,
                                    const std::vector<std::string>& extra_args);

struct WindowsCommand {
    std::string program;
    std::string arguments;
};

// msiexec from the system folder with the package and the relaunch
// properties; system_root is the SYSTEMROOT environment value.
WindowsCommand msi_installer_command(std::string_view package_path, InstallMode mode,
                                     const std::vector<std::string>& shell_args,
                                     const std::vector<std::string>& extra_args,
                                     const std::optional<std::string>& system_root);

// "file://" and the percent-encoded absolute path.
std::string file_uri(const std::filesystem::path& path);

struct LinuxInstall {
    std::string product_name;
    // The announced version of the update; names the folder and the file.
    std::string version;
    // The system's temporary folder; a fresh private folder is made in it.
    std::filesystem::path temp_root;
    platform::SystemHandler& system;
    // Ends the process with the code, once the handler has the package.
    std::function<void(int)> exit;
};

// Writes the package into "<name>-<version>-updater-XXXXXX" (0700) as
// "<name>-<version>-installer.deb" (0600), hands it to the system's handler
// and asks for exit code 0. An error leaves nothing behind.
Result<void> install_on_linux(const InstallerPackage& package, const LinuxInstall& install);

}  // namespace velmorin
