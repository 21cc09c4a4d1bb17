/*
 * Checks the logger against a fresh temporary folder tree and a fixed clock: the UTC stamp format,
 * the start entry text, rotation at the size limit, re-initialisation, multi-line and concurrent
 * writes, and how missing folders or permissions are absorbed without exceptions. LogTest makes a
 * new mkdtemp root for each test, places the state folder inside it and removes it afterwards.
 * Most cases build a Logger on a FakeClock, so each stamp equals kStamp and whole files can be
 * compared byte for byte. The init_log cases work on the process-wide log, so they run inside
 * death-test children.
 */
#include "log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/clock.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Turns a signed count of seconds from the Unix epoch into a wall-clock point; negative counts
// give times before 1970, which the clamping cases need.
system_clock::time_point at_unix(std::int64_t secs) {
    return system_clock::time_point(seconds(secs));
}

// A clock whose wall time is fixed at construction; the steady reading is a default point, and the
// assertions here depend only on the wall value.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(system_clock::time_point wall) : m_wall(wall) {}
    std::chrono::steady_clock::time_point monotonic() const override { return {}; }
    system_clock::time_point wall() const override { return m_wall; }

private:
    system_clock::time_point m_wall;
};

// Reads the whole file as raw bytes; a missing file gives an empty string, because a stream that
// failed to open yields no characters.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content in binary mode, so the bytes on disk match content.size(), which the
// rotation sizes rely on.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Whether `text` starts with a stamp shaped "YYYY-MM-DD HH:MM:SS" and a blank.
bool starts_with_stamp(std::string_view text) {
    // 'd' marks a position that must hold a digit; every other position must match exactly, so all
    // 20 characters, including the closing blank, are checked.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd ";
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// 2026-12-15 19:15:26 UTC, the time every entry in these tests carries.
constexpr std::int64_t kNow = 1'797'362'126;
// Must stay the formatted form of kNow; the exact-content assertions build the expected files from
// it.
constexpr const char* kStamp = "2026-12-15 19:15:26";

// Gives each test its own temporary root: m_state stands for the local data folder, and m_logs is
// where the tests expect the logger to place velmorin.log and velmorin.1.log.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern lives in a
        // mutable string and data() is passed; a null return means no folder was made, and the
        // test stops.
        std::string pattern = (fs::temp_directory_path() / "log_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_state = m_root / "state";
        m_logs = m_state / "org.velmorin.test" / "logs";
    }

    void TearDown() override {
        std::error_code ignored;
        // One test leaves state read-only, so owner permissions are restored first to let
        // remove_all enter it; errors are ignored because state may never have been created.
        fs::permissions(m_root / "state", fs::perms::owner_all, ignored);
        fs::remove_all(m_root, ignored);
    }

    // Uses the shared state folder, identifier and start text that most expected file contents are
    // built from.
    void init(Logger& logger) { logger.init(m_state, "org.velmorin.test", "start entry"); }

    fs::path m_root;
    fs::path m_state;
    fs::path m_logs;
    // Each Logger given &m_clock stamps entries with kNow, so expected files are fixed strings.
    FakeClock m_clock{at_unix(kNow)};
};

// Times before the epoch, even by half a second, come out as the epoch, and sub-second parts are
// dropped, so epoch plus 999 ms still shows 00:00:00.
TEST(LogTimestamp, FormatsUtcCivilTimeAndClampsBefore1970) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        system_clock::time_point when;
        const char* expected;
    };
    const Case cases[] = {
        {"the epoch itself", at_unix(0), "1970-01-01 00:00:00"},
        {"one second before the epoch", at_unix(-1), "1970-01-01 00:00:00"},
        {"half a second before the epoch", at_unix(0) - milliseconds(500), "1970-01-01 00:00:00"},
        {"decades before the epoch", at_unix(-1'000'000'000), "1970-01-01 00:00:00"},
        {"fractions are cut, not rounded", at_unix(0) + milliseconds(999), "1970-01-01 00:00:00"},
        {"the last second of a leap day", at_unix(951'868'799), "2000-02-29 23:59:59"},
        {"the next day after a leap day", at_unix(951'868'800), "2000-03-01 00:00:00"},
        {"an afternoon in 2026", at_unix(kNow), kStamp},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_timestamp(c.when), c.expected) << c.name;
    }
}

TEST(LogStartEntry, EndsWithTheSystemNameAndABlankWhenTheVersionIsEmpty) {
    // With an empty last argument the text still keeps the blank before it, which leaves a
    // trailing space.
    EXPECT_EQ(log_start_entry("Velmorin", "1.4.2", "linux", ""), "start Velmorin 1.4.2 on linux ");
}

// A file of exactly kLogRotateAbove bytes is appended to. One byte more makes init move it to
// velmorin.1.log, overwriting the older generation, and start a new velmorin.log that holds only
// the start entry.
TEST_F(LogTest, RotatesOnlyAFileStrictlyLargerThanTheLimitAndReplacesThePreviousOne) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool rotated;
    };
    const Case cases[] = {
        {"exactly the limit stays", kLogRotateAbove, false},
        {"one byte over the limit is rotated", kLogRotateAbove + 1, true},
    };
    const std::string start_line = std::string(kStamp) + " start entry\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty log folder, so the files of the previous case do not
        // count.
        fs::remove_all(m_state);
        fs::create_directories(m_logs);
        const std::string big(c.size, 'x');
        write_file(m_logs / "velmorin.log", big);
        write_file(m_logs / "velmorin.1.log", "older generation\n");

        Logger logger(&m_clock);
        init(logger);

        if (c.rotated) {
            EXPECT_EQ(read_file(m_logs / "velmorin.1.log"), big);
            EXPECT_EQ(read_file(m_logs / "velmorin.log"), start_line);
        } else {
            EXPECT_EQ(read_file(m_logs / "velmorin.1.log"), "older generation\n");
            EXPECT_EQ(read_file(m_logs / "velmorin.log"), big + start_line);
        }
    }
}

// No folders exist before init, so init must create state/org.velmorin.test/logs; with nothing to
// rotate, no .1 file appears.
TEST_F(LogTest, CreatesTheMissingFoldersAndStartsTheFileWithTheStartEntry) {
    Logger logger(&m_clock);
    init(logger);

    EXPECT_EQ(logger.path(), m_logs / "velmorin.log");
    EXPECT_EQ(read_file(m_logs / "velmorin.log"), std::string(kStamp) + " start entry\n");
    EXPECT_FALSE(fs::exists(m_logs / "velmorin.1.log"));
}

// A second init pointing at another folder keeps the first file: its start text is appended there,
// and later lines follow it.
TEST_F(LogTest, KeepsTheFirstPathWhenInitialisedAgain) {
    Logger logger(&m_clock);
    init(logger);
    logger.init(m_root / "other", "org.velmorin.test", "second start");

    EXPECT_EQ(logger.path(), m_logs / "velmorin.log");
    logger.line("after");
    const std::string stamp = kStamp;
    EXPECT_EQ(read_file(m_logs / "velmorin.log"),
              stamp + " start entry\n" + stamp + " second start\n" + stamp + " after\n");
}

// Only the first line of the message gets a stamp; the embedded newline is written as is, and a
// single newline ends the entry.
TEST_F(LogTest, GivesAMultiLineMessageOneStampOnly) {
    Logger logger(&m_clock);
    init(logger);
    logger.line("first line\nsecond line");

    EXPECT_EQ(read_file(m_logs / "velmorin.log"),
              std::string(kStamp) + " start entry\n" + kStamp + " first line\nsecond line\n");
}

// The clock reads one day before the epoch, and the written stamp is clamped to the epoch, as
// log_timestamp does.
TEST_F(LogTest, UsesTheInjectedClockBefore1970AsTheEpoch) {
    const FakeClock early(at_unix(-86'400));
    Logger logger(&early);
    init(logger);

    EXPECT_EQ(read_file(m_logs / "velmorin.log"), "1970-01-01 00:00:00 start entry\n");
}

// line() before init writes nothing and creates no folder, and the dropped text does not show up
// after init either.
TEST_F(LogTest, DropsLinesWrittenBeforeInit) {
    Logger logger(&m_clock);
    logger.line("too early");
    EXPECT_FALSE(fs::exists(m_state));

    init(logger);
    EXPECT_EQ(read_file(m_logs / "velmorin.log"), std::string(kStamp) + " start entry\n");
}

// Eight threads each write 200 numbered lines using the real clock, so stamps are checked only for
// their shape. Every line after the start entry must parse fully as a stamp plus "thread T line
// I", and 1600 distinct lines must be present; interleaved or lost writes would fail one of these
// checks.
TEST_F(LogTest, KeepsLinesFromManyThreadsWholeAndComplete) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    Logger logger;  // the system clock
    init(logger);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.line("thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::istringstream in(read_file(m_logs / "velmorin.log"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Offset 20 skips the 19-character stamp and its blank, the same span that starts_with_stamp
    // checks.
    EXPECT_TRUE(starts_with_stamp(line) && line.substr(20) == "start entry") << line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(starts_with_stamp(line)) << "broken line: " << line;
        const std::string text = line.substr(20);
        int thread = -1;
        int index = -1;
        int consumed = 0;
        // %n records how many characters were consumed through the second number; comparing it
        // with the text length rejects a line that carries fragments of another write.
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d%n", &thread, &index, &consumed), 2)
            << "broken line: " << line;
        ASSERT_EQ(std::size_t(consumed), text.size()) << "broken line: " << line;
        seen.insert(text);
    }
    EXPECT_EQ(count, kThreads * kLines);
    // The count already matches, so this many distinct texts means no line was duplicated in place
    // of another.
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
}

// After the file is deleted, the next line recreates it without writing the start entry again, so
// the file holds only the new line.
TEST_F(LogTest, RecreatesADeletedFileWithJustTheNextEntry) {
    Logger logger(&m_clock);
    init(logger);
    fs::remove(m_logs / "velmorin.log");

    logger.line("after the deletion");
    EXPECT_EQ(read_file(m_logs / "velmorin.log"), std::string(kStamp) + " after the deletion\n");
}

// With the logs folder removed, line() neither throws nor recreates the folder, and path() still
// reports the original file.
TEST_F(LogTest, LosesEntriesSilentlyOnceTheFolderIsGone) {
    Logger logger(&m_clock);
    init(logger);
    fs::remove_all(m_logs);

    EXPECT_NO_THROW(logger.line("lost"));
    EXPECT_FALSE(fs::exists(m_logs));
    EXPECT_EQ(logger.path(), m_logs / "velmorin.log");
}

// Without a local data folder, path() stays empty and nothing is written under the root.
TEST_F(LogTest, StaysOffWithoutALocalDataFolder) {
    Logger logger(&m_clock);
    logger.init(std::nullopt, "org.velmorin.test", "start entry");
    logger.line("nowhere");

    EXPECT_EQ(logger.path(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(LogTest, NeverThrowsWhenTheFolderCannotBeWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    fs::create_directories(m_state);
    // Read plus execute only, so the identifier folder cannot be created inside state; init and
    // line must still not throw, and no logs folder appears.
    fs::permissions(m_state, fs::perms::owner_read | fs::perms::owner_exec);

    Logger logger(&m_clock);
    EXPECT_NO_THROW(init(logger));
    EXPECT_NO_THROW(logger.line("lost"));
    EXPECT_FALSE(fs::exists(m_logs));
}

// The application as init_log sees it; nothing else of it is reached.
class LogOnlyApp final : public platform::App {
public:
    // os_name, shell_version, config and local_data_dir return values; the remaining accessors
    // abort, which would end the child by a signal and fail the exit-code check.
    explicit LogOnlyApp(std::optional<fs::path> local_data_dir)
        : m_local_data_dir(std::move(local_data_dir)) {
        m_config.product_name = "Velmorin";
        m_config.version = "1.4.2";
        m_config.identifier = "org.velmorin.test";
    }
    const Config& config() const override { return m_config; }
    platform::EventLoop& loop() override { std::abort(); }
    platform::Windows& windows() override { std::abort(); }
    platform::Dialogs& dialogs() override { std::abort(); }
    platform::SystemHandler& system() override { std::abort(); }
    const platform::Clock& clock() const override { std::abort(); }
    platform::NotificationServer& notifications() override { std::abort(); }
    platform::Tray& tray() override { std::abort(); }
    platform::BadgeTarget& badge() override { std::abort(); }
    std::string_view os_name() const override { return "linux"; }
    std::string_view shell_version() const override { return "0"; }
    std::optional<fs::path> local_data_dir() const override { return m_local_data_dir; }

private:
    Config m_config;
    std::optional<fs::path> m_local_data_dir;
};

// init_log fills the process-wide log once for good, so each case runs in a
// child process and reports what it found on standard error.
TEST_F(LogTest, InitLogWritesTheStartEntryOfTheProcessLog) {
    // The child prints the file between brackets. The regex wants exactly two entries, each with a
    // 19-character stamp: first the start entry made from the product name, version and "on linux
    // " with its trailing blank, then the logged line. The child exits before any fixture
    // teardown, so it removes its own temporary root first.
    EXPECT_EXIT(
        {
            LogOnlyApp app(m_state);
            init_log(app);
            log_line("from anywhere");
            std::cerr << "[" << read_file(m_logs / "velmorin.log") << "]";
            fs::remove_all(m_root);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^\\[[-0-9: ]{19} start Velmorin 1\\.4\\.2 on linux \n[-0-9: ]{19} from anywhere\n\\]$");
}

// Without a local data folder, init_log leaves process_log() with no path, and log_line has
// nowhere to write.
TEST_F(LogTest, InitLogWithoutALocalDataFolderLeavesTheProcessLogOff) {
    EXPECT_EXIT(
        {
            LogOnlyApp app(std::nullopt);
            init_log(app);
            log_line("nowhere");
            std::cerr << (process_log().path() ? "log on" : "log off");
            fs::remove_all(m_root);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^log off$");
}

}  // namespace
}  // namespace velmorin
