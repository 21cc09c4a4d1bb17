/*
 * Checks the update-installer helpers: recognising and unpacking a downloaded installer, building
 * Windows installer command lines and argument quoting, reading install modes, writing file URIs,
 * and the Linux install path. Raw bytes go through unpack_installer, which either returns an
 * InstallerPackage (kind plus the bytes to install) or an error message, filtered by the kinds the
 * caller allows. The Linux tests then feed such a package to install_on_linux with settings built
 * by the fixture, watching the temporary folder, the system handler and the exit callback. ZIP
 * inputs are built in memory by make_zip, so the tests need no fixture files.
 */
#include "installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../tools/update_test_support.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;

// Used as the leading bytes of every Msi case, followed by arbitrary filler such as "rest".
const std::string kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// An ar archive header whose first member is named debian-binary; the cases below show the member
// name decides the kind, since an ar archive starting with another member is rejected.
const std::string kDeb =
    "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

// A ZIP archive made in memory with libzip, entries in the order given.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into this growable buffer source rather than a file.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    // An extra reference keeps the buffer alive after zip_close, which would otherwise free it
    // before the written bytes are read back.
    zip_source_keep(target);
    for (const auto& [name, content] : entries) {
        // One spare byte keeps the request nonzero for empty content; libzip takes ownership of
        // the copy because of the final freep argument of 1.
        auto* copy = static_cast<char*>(std::malloc(content.size() + 1));
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry instead of failing.
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    std::string out;
    // After zip_close the buffer holds the finished archive; its size is found by seeking to the
    // end, then it is read back from the start.
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(zip_source_tell(target)));
    zip_source_seek(target, 0, SEEK_SET);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

TEST(InstallerTest, TellsTheKindFromTheFirstBytes) {
    const std::vector<InstallerKind> every = {InstallerKind::Exe, InstallerKind::Msi,
                                              InstallerKind::Deb};
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<InstallerKind> kind;  // absent: an error
        // The unpacked bytes when kind is present, otherwise the exact error message.
        std::string content_or_error;
    } cases[] = {
        {"an executable", "MZ\x90\x00rest", InstallerKind::Exe, "MZ\x90\x00rest"},
        {"a Windows Installer package", kMsiMagic + "rest", InstallerKind::Msi, kMsiMagic + "rest"},
        {"a Debian package", kDeb, InstallerKind::Deb, kDeb},
        {"a Debian package, GNU member name",
         "!<arch>\ndebian-binary/  1700000000  0     0     100644  4         `\n",
         InstallerKind::Deb,
         "!<arch>\ndebian-binary/  1700000000  0     0     100644  4         `\n"},
        {"an executable in a ZIP archive",
         make_zip({{"readme.txt", "read me"}, {"Velmorin Setup.exe", "MZ inside"}}),
         InstallerKind::Exe, "MZ inside"},
        {"a package in a ZIP archive, upper case", make_zip({{"dir/SETUP.MSI", "msi inside"}}),
         InstallerKind::Msi, "msi inside"},
        {"the first installer of a ZIP archive",
         make_zip({{"a.deb", "deb inside"}, {"b.exe", "MZ inside"}}), InstallerKind::Deb,
         "deb inside"},
        {"an ar archive of something else", "!<arch>\ncontrol.tar.gz  ", std::nullopt,
         "invalid updater binary format"},
        {"a ZIP archive without an installer", make_zip({{"readme.txt", "MZ"}}), std::nullopt,
         "invalid updater binary format"},
        {"garbage", "#!/bin/sh\necho hi\n", std::nullopt, "invalid updater binary format"},
        {"one byte of a signature", "M", std::nullopt, "invalid updater binary format"},
        {"nothing", "", std::nullopt, "invalid updater binary format"},
    };
    // For ZIP cases the expected bytes are the chosen entry's content, not the archive; the choice
    // goes by file extension, case-insensitively ("SETUP.MSI"), in archive order ("a.deb" beats
    // "b.exe"), and a readme.txt holding "MZ" is not taken, so entry contents are not sniffed.
    for (const auto& c : cases) {
        const auto package = unpack_installer(bytes_of(c.bytes), every);
        if (c.kind) {
            ASSERT_TRUE(package.has_value()) << c.name << ": " << package.error().message;
            EXPECT_EQ(package.value().kind, *c.kind) << c.name;
            EXPECT_EQ(package.value().bytes, bytes_of(c.content_or_error)) << c.name;
        } else {
            ASSERT_FALSE(package.has_value()) << c.name;
            EXPECT_EQ(package.error().message, c.content_or_error) << c.name;
        }
    }
}

// A kind outside the allowed list is an error when given directly, but inside an archive it is
// skipped in favour of an allowed entry further on.
TEST(InstallerTest, TakesOnlyTheKindsThisSystemInstalls) {
    const auto linux_kinds = linux_installer_kinds();
    const auto exe = unpack_installer(bytes_of("MZ\x90"), linux_kinds);
    ASSERT_FALSE(exe.has_value());
    EXPECT_EQ(exe.error().message,
              "the update is a .exe installer, which this system does not install");

    // From an archive with both, the Debian package is taken.
    const auto zipped = unpack_installer(
        bytes_of(make_zip({{"Setup.exe", "MZ"}, {"velmorin.deb", kDeb}})), linux_kinds);
    ASSERT_TRUE(zipped.has_value()) << zipped.error().message;
    EXPECT_EQ(zipped.value().kind, InstallerKind::Deb);

    // A ZIP signature followed by junk counts as an archive, so the failure is a read error rather
    // than an unknown format.
    const auto broken = unpack_installer(bytes_of("PK\x03\x04 not really"), linux_kinds);
    ASSERT_FALSE(broken.has_value());
    // rfind with position 0 only matches at the start, so this checks the message prefix; the
    // libzip detail after it varies.
    EXPECT_EQ(broken.error().message.rfind("failed to read the update archive: ", 0), 0u)
        << broken.error().message;
}

// The package `make package` builds, named by tests/package/check_package.sh;
// skipped when run without it.
TEST(InstallerTest, TakesTheBuiltDebianPackageAsIsAndZipped) {
    // Path of a package built outside the test binary; without it the test skips instead of
    // failing.
    const char* path = std::getenv("VELMORIN_DEB_PACKAGE");
    if (!path) GTEST_SKIP() << "VELMORIN_DEB_PACKAGE names no package";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string deb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto linux_kinds = linux_installer_kinds();

    const auto plain = unpack_installer(bytes_of(deb), linux_kinds);
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_EQ(plain.value().kind, InstallerKind::Deb);
    // Only the size is compared, showing the real package passes through whole both plainly and
    // from inside an archive.
    EXPECT_EQ(plain.value().bytes.size(), deb.size());

    const auto zipped =
        unpack_installer(bytes_of(make_zip({{"velmorin_amd64.deb", deb}})), linux_kinds);
    ASSERT_TRUE(zipped.has_value()) << zipped.error().message;
    EXPECT_EQ(zipped.value().kind, InstallerKind::Deb);
    EXPECT_EQ(zipped.value().bytes.size(), deb.size());
}

TEST(InstallerTest, QuotesArgumentsByTheWindowsRules) {
    struct Case {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say"hi")", R"("say\"hi\"")"},
        {R"(C:\path\file)", R"(C:\path\file)"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {R"(trailing\\)", R"(trailing\\)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

// Passive adds /P and Quiet /S, BasicUi adds no mode flag and drops /R; shell arguments follow
// /ARGS quoted by the Windows rules, and when there are none the extra arguments follow /ARGS
// unquoted.
TEST(InstallerTest, BuildsTheExecutableInstallerArguments) {
    const std::vector<std::string> args = {"--minimized", "C:\\My Files\\"};
    struct Case {
        InstallMode mode;
        std::vector<std::string> shell_args;
        std::vector<std::string> extra;
        const char* expected;
    } cases[] = {
        {InstallMode::Passive, args, {}, R"(/P /UPDATE /R /ARGS --minimized "C:\My Files\\")"},
        {InstallMode::Quiet, {}, {}, "/S /UPDATE /R /ARGS"},
        {InstallMode::BasicUi, {"x"}, {}, "/UPDATE /ARGS x"},
        {InstallMode::Passive,
         {},
         {"/D=C:\\Apps", "/NCRC"},
         R"(/P /UPDATE /R /ARGS /D=C:\Apps /NCRC)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exe_installer_arguments(c.mode, c.shell_args, c.extra), c.expected);
}

// With a system root the program is its System32\msiexec.exe, without one the bare name. Extra
// properties come before AUTOLAUNCHAPP, and LAUNCHAPPARGS holds the Windows-quoted shell arguments
// with every quote doubled inside its own quotes, so "two words" becomes ""two words"".
TEST(InstallerTest, BuildsTheWindowsInstallerCommand) {
    const std::string package = R"(C:\Users\A B\Temp\Velmorin-2.0.0-installer.msi)";
    const auto passive = msi_installer_command(package, InstallMode::Passive,
                                               {"--flag", "two words"}, {}, "C:\\Windows");
    EXPECT_EQ(passive.program, R"(C:\Windows\System32\msiexec.exe)");
    EXPECT_EQ(passive.arguments,
              R"(/i "C:\Users\A B\Temp\Velmorin-2.0.0-installer.msi" /passive /promptrestart )"
              R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--flag ""two words""")");

    const auto quiet =
        msi_installer_command("C:\\t\\p.msi", InstallMode::Quiet, {}, {"ALLUSERS=1"}, std::nullopt);
    EXPECT_EQ(quiet.program, "msiexec.exe");
    EXPECT_EQ(
        quiet.arguments,
        R"(/i C:\t\p.msi /quiet /promptrestart ALLUSERS=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");

    const auto basic =
        msi_installer_command("p.msi", InstallMode::BasicUi, {"x"}, {}, std::nullopt);
    EXPECT_EQ(basic.arguments,
              R"(/i p.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="x")");
}

TEST(InstallerTest, ReadsInstallModes) {
    EXPECT_EQ(parse_install_mode("passive"), InstallMode::Passive);
    EXPECT_EQ(parse_install_mode("quiet"), InstallMode::Quiet);
    EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::BasicUi);
    // Mode names are matched exactly, so a capital letter or an empty string gives no mode.
    EXPECT_EQ(parse_install_mode("Passive"), std::nullopt);
    EXPECT_EQ(parse_install_mode(""), std::nullopt);
}

TEST(InstallerTest, WritesFileAddresses) {
    EXPECT_EQ(file_uri("/tmp/Velmorin-2.0.0-updater-Ab12/Velmorin-2.0.0-installer.deb"),
              "file:///tmp/Velmorin-2.0.0-updater-Ab12/Velmorin-2.0.0-installer.deb");
    // Slashes stay, while space, #, ? and % and each byte of a multibyte UTF-8 sequence become an
    // upper-case %XX escape.
    EXPECT_EQ(file_uri("/tmp/a b/\xC3\xBC#?%.deb"), "file:///tmp/a%20b/%C3%BC%23%3F%25.deb");
}

// Records every address it is asked to open and then fails, to drive the error path.
class FailingHandler final : public platform::SystemHandler {
public:
    Result<void> open(std::string_view address) override {
        opened.emplace_back(address);
        return make_error("no application is registered for the package");
    }
    std::vector<std::string> opened;
};

class LinuxInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = testing_support::make_temp_dir("installer_test");
        ASSERT_FALSE(m_root.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Settings aimed at this test's temporary root; the exit callback records codes instead of
    // ending the test process.
    LinuxInstall install(platform::SystemHandler& handler) {
        return LinuxInstall{.product_name = "Velmorin",
                            .version = "2.0.0",
                            .temp_root = m_root,
                            .system = handler,
                            .exit = [this](int code) { m_exit_codes.push_back(code); }};
    }

    // Lists what install_on_linux left directly under the temporary root.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(m_root)) out.push_back(entry.path());
        return out;
    }

    fs::path m_root;
    std::vector<int> m_exit_codes;
    // Provides the recording system_handler used by most tests here.
    fake::FakeApp m_app{Config{}};
};

TEST_F(LinuxInstallTest, WritesThePackageIntoAPrivateFolderAndOpensIt) {
    const InstallerPackage package{InstallerKind::Deb, bytes_of(kDeb)};
    const auto result = install_on_linux(package, install(m_app.system_handler));
    ASSERT_TRUE(result.has_value()) << result.error().message;

    const auto made = folders();
    ASSERT_EQ(made.size(), 1u);
    // The folder name is product, version, "updater" and six random letters or digits, so only its
    // shape is checked.
    EXPECT_TRUE(std::regex_match(made[0].filename().string(),
                                 std::regex(R"(Velmorin-2\.0\.0-updater-[A-Za-z0-9]{6})")))
        << made[0];
    struct stat folder_stat {};
    ASSERT_EQ(::stat(made[0].c_str(), &folder_stat), 0);
    // The folder is private to the user and the package file is readable and writable by the user
    // alone.
    EXPECT_EQ(folder_stat.st_mode & 07777, 0700u);

    const fs::path file = made[0] / "Velmorin-2.0.0-installer.deb";
    struct stat file_stat {};
    ASSERT_EQ(::stat(file.c_str(), &file_stat), 0);
    EXPECT_EQ(file_stat.st_mode & 07777, 0600u);
    EXPECT_EQ(testing_support::read_text(file), kDeb);

    // The package is handed to the system handler as a file URI and the program then asks to exit
    // with code 0.
    EXPECT_EQ(m_app.system_handler.opened, std::vector<std::string>{"file://" + file.string()});
    EXPECT_EQ(m_exit_codes, std::vector<int>{0});
}

TEST_F(LinuxInstallTest, AHandlerFailureIsReturnedAndLeavesNothing) {
    FailingHandler handler;
    const auto result =
        install_on_linux(InstallerPackage{InstallerKind::Deb, bytes_of(kDeb)}, install(handler));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "no application is registered for the package");
    // The handler was tried once; on its failure the folder is removed again and no exit is
    // requested.
    EXPECT_EQ(handler.opened.size(), 1u);
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(m_exit_codes.empty());
}

TEST_F(LinuxInstallTest, AMissingTemporaryFolderFails) {
    auto settings = install(m_app.system_handler);
    // A root that does not exist makes folder creation fail before anything is written or opened.
    settings.temp_root = m_root / "gone";
    const auto result =
        install_on_linux(InstallerPackage{InstallerKind::Deb, bytes_of(kDeb)}, settings);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "failed to create temporary directory");
    EXPECT_TRUE(m_app.system_handler.opened.empty());
    EXPECT_TRUE(m_exit_codes.empty());
}

// An Msi package is refused on Linux before any folder is made or anything opened.
TEST_F(LinuxInstallTest, RefusesWindowsInstallers) {
    const auto result = install_on_linux(InstallerPackage{InstallerKind::Msi, bytes_of(kMsiMagic)},
                                         install(m_app.system_handler));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(m_app.system_handler.opened.empty());
}

}  // namespace
}  // namespace velmorin
