/*
 * Decides which installer a downloaded update holds and prepares it to run. installer_kind_of
 * reads the leading bytes. unpack_installer keeps a recognised file as it is, or hands a ZIP
 * archive to unpack_zip, which extracts the first entry whose name ends in the extension of an
 * accepted kind. For Windows the code only builds argument strings, for the executable installer
 * and for msiexec, using quote_windows_argument and join. install_on_linux writes a Debian package
 * into a fresh private folder, gives its file URI to the system handler and then asks for the
 * process to exit.
 */
#include "installer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "http_client.h"
#include "url.h"

namespace velmorin {

namespace {

// installer_kind_of compares these bytes with the first eight bytes of a download, and a match
// makes the download an Msi.
constexpr std::array<std::uint8_t, 8> kCompoundDocument = {0xD0, 0xCF, 0x11, 0xE0,
                                                           0xA1, 0xB1, 0x1A, 0xE1};
// The eight-byte global header of an ar archive, newline included. The first member's 16-byte name
// field follows it directly.
constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::string_view kDebianBinary = "debian-binary";

// Byte-wise prefix test. A buffer shorter than the prefix never matches, so callers need no length
// check of their own.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_debian_package(std::span<const std::uint8_t> bytes) {
    if (!starts_with(bytes, kArMagic)) return false;
    // The first member's 16-byte name field: "debian-binary" padded with
    // blanks, or ended by "/" in the GNU variant.
    const auto name = bytes.subspan(kArMagic.size());
    // The whole 16-byte field after the header must be present, so a download of fewer than 24
    // bytes is never a Debian package.
    if (name.size() < 16 || !starts_with(name, kDebianBinary)) return false;
    // Positions 13 to 15 follow the 13-character name, and each must be a blank, except that
    // position 13 may hold "/". So "debian-binary   " and "debian-binary/  " pass, and
    // "debian-binaryX  " fails.
    for (std::size_t i = kDebianBinary.size(); i < 16; ++i) {
        const char c = static_cast<char>(name[i]);
        if (c != ' ' && !(c == '/' && i == kDebianBinary.size())) return false;
    }
    return true;
}

// Case-insensitive suffix test, so "SETUP.EXE" matches ".exe". Each byte goes through unsigned
// char before tolower.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

bool accepts(std::span<const InstallerKind> accepted, InstallerKind kind) {
    return std::find(accepted.begin(), accepted.end(), kind) != accepted.end();
}

// Only wraps libzip's text for the error. The caller still owns the zip_error_t and must finish
// it.
Error zip_failure(zip_error_t* error) {
    return make_error(std::string("failed to read the update archive: ") +
                      zip_error_strerror(error));
}

// Entries are scanned in archive order, and the first one whose name ends in any accepted
// extension decides the result. Once an entry matches, a failure on it is returned at once; the
// loop does not move on to a later entry.
Result<InstallerPackage> unpack_zip(std::span<const std::uint8_t> bytes,
                                    std::span<const InstallerKind> accepted) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return failure;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // When opening fails, the source has not been taken over, so it is freed here. The error text
    // is built before zip_error_fini releases it.
    if (!archive) {
        zip_source_free(source);
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return failure;
    }
    // From here the archive holds the source. zip_discard closes the archive without writing
    // anything back.
    zip_error_fini(&error);
    std::unique_ptr<zip_t, decltype(&zip_discard)> holder(archive, &zip_discard);

    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name) continue;
        for (const InstallerKind kind : accepted) {
            if (!ends_with_ci(name, installer_extension(kind))) continue;
            zip_stat_t stat;
            zip_stat_init(&stat);
            // The buffer is sized from the entry's stated size, so an entry whose size is unknown
            // counts as a read failure.
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
                !(stat.valid & ZIP_STAT_SIZE))
                return zip_failure(zip_get_error(archive));
            // The archive's own size claim is checked before anything is unpacked.
            if (stat.size > kInstallerSizeCap)
                return make_error("the installer in the update archive is larger than " +
                                  std::to_string(kInstallerSizeCap) + " bytes");
            std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
                zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0), &zip_fclose);
            if (!file) return zip_failure(zip_get_error(archive));
            // The buffer is allocated at the stated size, which is already checked against the
            // cap, and then filled by repeated reads.
            InstallerPackage package{kind, std::vector<std::uint8_t>(stat.size)};
            std::size_t done = 0;
            while (done < package.bytes.size()) {
                const zip_int64_t n =
                    zip_fread(file.get(), package.bytes.data() + done, package.bytes.size() - done);
                if (n < 0) return zip_failure(zip_file_get_error(file.get()));
                // If the data ends before the stated size, the loop stops early. The check below
                // then reports the entry as cut short instead of returning bytes that are still
                // zero.
                if (n == 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (done != package.bytes.size())
                return make_error("failed to read the update archive: an entry is cut short");
            return package;
        }
    }
    // Reached for an archive with no entries, or with no entry whose name ends in an accepted
    // extension.
    return make_error("invalid updater binary format");
}

// Joins with single spaces and adds no quoting: {"/i", "a"} gives "/i a", and an empty list gives
// an empty string.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

// Retries on EINTR and continues after a short write. Any other failure returns the system's
// message.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(std::string("failed to write the installer: ") +
                              std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

}  // namespace

std::string_view installer_extension(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::Exe:
            return ".exe";
        case InstallerKind::Msi:
            return ".msi";
        case InstallerKind::Deb:
            return ".deb";
    }
    return "";
}

std::vector<InstallerKind> windows_installer_kinds() {
    return {InstallerKind::Exe, InstallerKind::Msi};
}

std::vector<InstallerKind> linux_installer_kinds() {
    return {InstallerKind::Deb};
}

// Checked in this order: "MZ", then the eight-byte table, then the ar layout. A ZIP's "PK" matches
// none of them, so the kind stays absent and unpack_installer deals with the archive.
std::optional<InstallerKind> installer_kind_of(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "MZ")) return InstallerKind::Exe;
    if (bytes.size() >= kCompoundDocument.size() &&
        std::equal(kCompoundDocument.begin(), kCompoundDocument.end(), bytes.begin()))
        return InstallerKind::Msi;
    if (is_debian_package(bytes)) return InstallerKind::Deb;
    return std::nullopt;
}

Result<InstallerPackage> unpack_installer(std::span<const std::uint8_t> bytes,
                                          std::span<const InstallerKind> accepted) {
    // A recognised raw installer is copied whole, but only when its kind is accepted. For example,
    // a .deb download on a build that accepts {Exe, Msi} is refused here and is not treated as an
    // archive.
    if (const auto kind = installer_kind_of(bytes)) {
        if (!accepts(accepted, *kind))
            return make_error("the update is a " + std::string(installer_extension(*kind)) +
                              " installer, which this system does not install");
        return InstallerPackage{*kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    if (starts_with(bytes, "PK")) return unpack_zip(bytes, accepted);
    return make_error("invalid updater binary format");
}

// Exact, case-sensitive match, so "Quiet" and "basicui" are absent.
std::optional<InstallMode> parse_install_mode(std::string_view text) {
    if (text == "basicUi") return InstallMode::BasicUi;
    if (text == "quiet") return InstallMode::Quiet;
    if (text == "passive") return InstallMode::Passive;
    return std::nullopt;
}

// Under the command-line rules, backslashes are literal unless they come before a quote. A
// non-empty argument without blanks or quotes comes back unchanged. The empty string becomes "" so
// that it still counts as one argument.
std::string quote_windows_argument(std::string_view argument) {
    const bool plain =
        !argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos;
    if (plain) return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// Flags come in a fixed order. Quiet gives "/S /UPDATE /R /ARGS" and BasicUi gives "/UPDATE
// /ARGS", followed by the quoted shell arguments. extra_args are added as given, without quoting.
std::string exe_installer_arguments(InstallMode mode, const std::vector<std::string>& shell_args,
                                    const std::vector<std::string>& extra_args) {
    std::vector<std::string> parts;
    if (mode == InstallMode::Passive) parts.emplace_back("/P");
    if (mode == InstallMode::Quiet) parts.emplace_back("/S");
    parts.emplace_back("/UPDATE");
    // The installer restarts the program by itself only when it runs unattended.
    if (mode != InstallMode::BasicUi) parts.emplace_back("/R");
    parts.emplace_back("/ARGS");
    for (const auto& arg : shell_args) parts.push_back(quote_windows_argument(arg));
    parts.insert(parts.end(), extra_args.begin(), extra_args.end());
    return join(parts);
}

WindowsCommand msi_installer_command(std::string_view package_path, InstallMode mode,
                                     const std::vector<std::string>& shell_args,
                                     const std::vector<std::string>& extra_args,
                                     const std::optional<std::string>& system_root) {
    WindowsCommand command;
    // Without SYSTEMROOT, the bare name is used and the system's program search finds it.
    command.program =
        system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
    std::vector<std::string> parts = {"/i", quote_windows_argument(package_path)};
    switch (mode) {
        case InstallMode::Passive:
            parts.emplace_back("/passive");
            break;
        case InstallMode::Quiet:
            parts.emplace_back("/quiet");
            break;
        case InstallMode::BasicUi:
            parts.emplace_back("/qb+");
            break;
    }
    parts.emplace_back("/promptrestart");
    // extra_args go before the two properties, so the relaunch properties always come last.
    parts.insert(parts.end(), extra_args.begin(), extra_args.end());
    parts.emplace_back("AUTOLAUNCHAPP=True");
    // Each shell argument is quoted, the results are joined, and then every quote is doubled. {"a
    // b"} first becomes "a b" and ends as LAUNCHAPPARGS="""a b""".
    std::vector<std::string> quoted;
    for (const auto& arg : shell_args) quoted.push_back(quote_windows_argument(arg));
    // Inside a quoted property value msiexec reads a doubled quote as one.
    std::string value;
    for (const char c : join(quoted)) {
        if (c == '"') value += '"';
        value += c;
    }
    parts.push_back("LAUNCHAPPARGS=\"" + value + "\"");
    command.arguments = join(parts);
    return command;
}

std::string file_uri(const std::filesystem::path& path) {
    return "file://" + percent_encode(path.string(), "/");
}

Result<void> install_on_linux(const InstallerPackage& package, const LinuxInstall& install) {
    // Only a Debian package is written. Any other kind is refused here, before a folder exists.
    if (package.kind != InstallerKind::Deb)
        return make_error("the update is a " + std::string(installer_extension(package.kind)) +
                          " installer, which this system does not install");
    const std::string stem = install.product_name + "-" + install.version;
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why the name is a
    // mutable std::string. It creates the folder with mode 0700.
    std::string folder = (install.temp_root / (stem + "-updater-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr)
        return make_error("failed to create temporary directory");
    const std::filesystem::path file =
        std::filesystem::path(folder) /
        (stem + "-installer" + std::string(installer_extension(package.kind)));

    // Every failure after the folder exists goes through this, so an error leaves nothing behind.
    // Errors from the removal itself are ignored.
    const auto remove_folder = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    // O_EXCL and O_NOFOLLOW make the open fail if anything already sits at the name, a symbolic
    // link included. The file is created with mode 0600.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved before the cleanup, because the cleanup may change it.
        const std::string why = std::strerror(errno);
        remove_folder();
        return make_error("failed to write the installer: " + why);
    }
    auto written = write_all(fd, package.bytes);
    // A failing close replaces the result only when the write succeeded, so the first error is the
    // one reported.
    if (::close(fd) != 0 && written.has_value())
        written = make_error(std::string("failed to write the installer: ") + std::strerror(errno));
    if (!written.has_value()) {
        remove_folder();
        return written;
    }
    // On success the folder is kept, because the handler still has to read the package from it.
    if (auto opened = install.system.open(file_uri(file)); !opened.has_value()) {
        remove_folder();
        return opened;
    }
    // exit is optional. Without it, the call simply returns success.
    if (install.exit) install.exit(0);
    return ok();
}

}  // namespace velmorin
