/*
 * Drives the update state through scripted fakes and checks what it logs, which dialogs it shows
 * and which version it holds. A shared UpdaterScript sets what each fake updater answers and
 * records the limits, checks, downloads and installs asked of it. The fixture wires that script, a
 * fake app with queued dialog answers and a swappable call-in-progress test into the dependencies
 * of one Updates object. Tests queue answers before a cycle, then drain the log and the shown
 * dialogs with take_log and take_dialogs so each step sees only its own output. Later fixtures put
 * the real updater over canned HTTP answers, and the scheduler tests drive run_update_schedule
 * with a sleeper that moves a fake clock.
 */
#include "updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../tools/update_test_support.h"
#include "platform/fake/fake_app.h"
#include "words.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DialogAnswer;
using platform::DialogKind;
using testing_support::bytes_of;

// What the fake updaters answer and what was asked of them; shared by every
// updater the factory makes.
struct UpdaterScript {
    // Guards the fields below apart from the two hooks; the factory, the fake updaters and the
    // announce helpers all take it, since a cycle may run on another thread while the test reads
    // or writes the script.
    std::mutex lock;
    // When set, the factory returns this message as an error instead of an updater, so the cycle
    // fails before any check is made.
    std::optional<std::string> make_failure;
    // An empty optional means no update is offered, a value means that release is offered, and an
    // error means the check failed; it starts as no update.
    Result<std::optional<UpdateInfo>> check_answer = std::optional<UpdateInfo>();
    // Returned by every download; tests replace it with an error, or with other bytes to see
    // exactly what reaches install.
    Result<Bytes> download_answer = Bytes{'M', 'Z'};
    Result<void> install_answer = ok();
    // One entry per call to the factory, in call order, including calls that then fail through
    // make_failure.
    std::vector<RequestLimits> limits;
    int checks = 0;
    std::vector<std::string> downloads;
    // Version and an owned copy of the bytes of each install, in call order.
    std::vector<std::pair<std::string, Bytes>> installs;
    // Run on the cycle's thread, outside the lock; a test may block in them.
    std::function<void()> during_check;
    std::function<void()> during_download;
};

// Answers from the shared script and records each request in it; it holds only a reference, so the
// script must outlive every updater the factory made.
class FakeUpdater final : public Updater {
public:
    explicit FakeUpdater(UpdaterScript& script) : m_script(script) {}

    Result<std::optional<UpdateInfo>> check() override {
        // The hook runs before the lock is taken, so a test can park the cycle here while its own
        // thread still reads and writes the script without deadlock.
        if (m_script.during_check) m_script.during_check();
        std::lock_guard lock(m_script.lock);
        ++m_script.checks;
        return m_script.check_answer;
    }
    Result<Bytes> download(const UpdateInfo& update) override {
        if (m_script.during_download) m_script.during_download();
        std::lock_guard lock(m_script.lock);
        m_script.downloads.push_back(update.version);
        return m_script.download_answer;
    }
    // The span only views the caller's buffer, so its bytes are copied into the record before the
    // call returns.
    Result<void> install(const UpdateInfo& update, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(m_script.lock);
        m_script.installs.emplace_back(update.version, Bytes(bytes.begin(), bytes.end()));
        return m_script.install_answer;
    }

private:
    UpdaterScript& m_script;
};

// current_version matches test_config's version, which is the 1.0.35 quoted in the expected log
// lines.
UpdateInfo release(const std::string& version) {
    UpdateInfo update;
    update.version = version;
    update.current_version = "1.0.35";
    update.download_url = "https://updates.example/velmorin-" + version + ".deb";
    update.signature = "c2ln";
    return update;
}

// One endpoint and version 1.0.35; the no-update message and the log lines the tests expect both
// quote that version.
Config test_config() {
    Config c;
    c.product_name = "Velmorin";
    c.version = "1.0.35";
    c.identifier = "com.velmorin.test";
    c.updates.endpoints = {"https://updates.example/latest.json"};
    c.updates.windows_install_mode = "passive";
    return c;
}

// A latch a cycle's thread waits on while the test looks at the flags.
class Gate {
public:
    // Marks the gate reached and wakes a waiting test, then blocks until open(); the predicate
    // covers spurious wake-ups and an open() that came first.
    void wait_here() {
        std::unique_lock lock(m_lock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Returns once the cycle's thread has called wait_here, so flags read afterwards describe a
    // cycle paused in the middle of a step.
    void wait_until_reached() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_reached; });
    }
    void open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

class UpdatesTest : public ::testing::Test {
protected:
    UpdatesDependencies dependencies() {
        UpdatesDependencies d;
        // The limits are recorded before make_failure is looked at, so even a failed make shows up
        // in m_script.limits.
        d.make_updater = [this](platform::App&,
                                const RequestLimits& limits) -> Result<std::unique_ptr<Updater>> {
            std::lock_guard lock(m_script.lock);
            m_script.limits.push_back(limits);
            if (m_script.make_failure) return make_error(*m_script.make_failure);
            return std::unique_ptr<Updater>(std::make_unique<FakeUpdater>(m_script));
        };
        // Calls m_in_call anew on every query, so a test can swap the function between cycles or
        // make it answer differently on its first and later calls.
        d.call_in_progress = [this](platform::App&) { return m_in_call(); };
        d.log = [this](std::string_view line) {
            std::lock_guard lock(m_log_lock);
            m_log.emplace_back(line);
        };
        return d;
    }

    void announce(const std::string& version) {
        std::lock_guard lock(m_script.lock);
        m_script.check_answer = std::optional<UpdateInfo>(release(version));
    }
    void announce_nothing() {
        std::lock_guard lock(m_script.lock);
        m_script.check_answer = std::optional<UpdateInfo>();
    }

    // Hands back the lines logged so far and leaves the log empty, so each assertion sees only the
    // lines since the previous take.
    std::vector<std::string> take_log() {
        std::lock_guard lock(m_log_lock);
        return std::exchange(m_log, {});
    }

    // The messages of the dialogs shown since the last call, in order.
    std::vector<std::string> take_dialogs() {
        std::vector<std::string> out;
        for (const auto& props : m_app.fake_dialogs.asked) {
            // A wrong title fails the test, but the message is still collected so the order check
            // below it stays meaningful.
            EXPECT_EQ(props.title, word("updates.title"));
            out.push_back(props.message);
        }
        m_app.fake_dialogs.asked.clear();
        return out;
    }

    // Each answer is meant for one dialog; tests queue them in the order the dialogs are expected
    // to appear.
    void answer(DialogAnswer a) { m_app.fake_dialogs.answers.push_back(a); }

    // Holds 2.0.0 after a background cycle whose prompt is declined.
    void hold(const std::string& version) {
        // Asserts that the hold took effect, then drains log and dialogs so the calling test
        // starts from a held version with nothing pending; a failed ASSERT here leaves only this
        // helper, not the test.
        announce(version);
        answer(DialogAnswer::Cancelled);
        m_updates.run_update_cycle(m_app, Interactive::No);
        ASSERT_EQ(m_updates.held_version(), version);
        take_log();
        take_dialogs();
    }

    std::string prompt(const std::string& version) const {
        // The question text for a ready update, with {version} filled in, as compared against the
        // dialog messages.
        return fill(word("updates.readyNow"), {{"{version}", version}});
    }

    // Built from test_config, so every cycle sees version 1.0.35 and one endpoint.
    fake::FakeApp m_app{test_config()};
    UpdaterScript m_script;
    std::function<bool()> m_in_call = [] { return false; };
    std::mutex m_log_lock;
    std::vector<std::string> m_log;
    // Declared last, so it is built after the script, the call switch and the log its dependencies
    // reach through this, and destroyed before them, while its threads could still touch them.
    Updates m_updates{dependencies()};
};

TEST_F(UpdatesTest, ABackgroundCycleHoldsTheVerifiedUpdateAndAsksToRelaunch) {
    announce("2.0.0");
    answer(DialogAnswer::Cancelled);
    // Cancelled declines the relaunch prompt, so the verified download stays held and nothing is
    // installed.
    m_updates.run_update_cycle(m_app, Interactive::No);

    EXPECT_EQ(take_log(), std::vector<std::string>{"update 1.0.35 \u2192 2.0.0 verified: held"});
    ASSERT_EQ(m_app.fake_dialogs.asked.size(), 1u);
    const auto& props = m_app.fake_dialogs.asked[0];
    EXPECT_EQ(props.kind, DialogKind::Question);
    EXPECT_EQ(props.message, prompt("2.0.0"));
    EXPECT_EQ(props.accept_label, word("updates.relaunchNow"));
    EXPECT_EQ(props.cancel_label, word("updates.later"));
    EXPECT_EQ(m_updates.held_version(), "2.0.0");
    EXPECT_EQ(m_script.downloads, std::vector<std::string>{"2.0.0"});
    EXPECT_TRUE(m_script.installs.empty());
    EXPECT_FALSE(m_updates.checking());
    EXPECT_FALSE(m_updates.downloading());

    // Every updater gets the cycle's limits.
    ASSERT_FALSE(m_script.limits.empty());
    // The cycle passes 30 s for each of total, connect and read; limits[0] is the first updater
    // made.
    EXPECT_EQ(m_script.limits[0].total, 30s);
    EXPECT_EQ(m_script.limits[0].connect, 30s);
    EXPECT_EQ(m_script.limits[0].read, 30s);
}

TEST_F(UpdatesTest, AnInteractiveCheckWithAHeldUpdateAsksAtOnceWithoutARequest) {
    hold("2.0.0");
    // Counting checks before the cycle lets the test prove that the held update is offered without
    // a new request.
    const int checks = m_script.checks;
    answer(DialogAnswer::Cancelled);
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(m_script.checks, checks);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.0.0")});
    EXPECT_TRUE(take_log().empty());
    EXPECT_FALSE(m_updates.checking());
}

TEST_F(UpdatesTest, NoUpdateIsReportedOnlyWhenInteractive) {
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_TRUE(take_dialogs().empty());

    // The same empty answer, now interactive, reports the current version instead of staying
    // silent.
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_dialogs(),
              std::vector<std::string>{fill(word("updates.none"), {{"{current}", "1.0.35"}})});
    EXPECT_TRUE(take_log().empty());
}

TEST_F(UpdatesTest, AnUpdateTakenBackByTheServerIsLetGo) {
    hold("2.0.0");
    // The server now offers nothing while 2.0.0 is held; the hold is dropped with a log line but
    // no dialog, even though the cycle is in the background.
    announce_nothing();
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_log(), std::vector<std::string>{"update taken back by the server: let go"});
    EXPECT_TRUE(take_dialogs().empty());
    EXPECT_EQ(m_updates.held_version(), std::nullopt);
}

TEST_F(UpdatesTest, ACheckFailureIsLoggedAndShownOnlyWhenInteractive) {
    // The error text follows the fixed "update check failed: " prefix unchanged in the log.
    m_script.check_answer = make_error("connection refused");
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_log(), std::vector<std::string>{"update check failed: connection refused"});
    EXPECT_TRUE(take_dialogs().empty());

    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_log(), std::vector<std::string>{"update check failed: connection refused"});
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{std::string(word("updates.failed"))});

    // An updater that cannot be made takes the same way.
    m_script.make_failure = "Updater does not have any endpoints set.";
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_log(), std::vector<std::string>{
                              "update check failed: Updater does not have any endpoints set."});
    EXPECT_FALSE(m_updates.checking());
}

TEST_F(UpdatesTest, AFailedDownloadIsLoggedAndShownOnlyWhenInteractive) {
    announce("2.0.0");
    // A download error names the offered version and the download step; the update is not held and
    // the downloading flag is cleared.
    m_script.download_answer = make_error("The signature verification failed");
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_log(), std::vector<std::string>{
                              "update 2.0.0 failed: download: The signature verification failed"});
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{std::string(word("updates.failed"))});
    EXPECT_EQ(m_updates.held_version(), std::nullopt);
    EXPECT_FALSE(m_updates.downloading());

    // A background retry fails the same way: one log line, but no dialog.
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_log().size(), 1u);
    EXPECT_TRUE(take_dialogs().empty());
}

TEST_F(UpdatesTest, AFailedDownloadKeepsTheHeldUpdate) {
    hold("1.5.0");
    announce("2.0.0");
    // The newer 2.0.0 fails to download; the earlier 1.5.0 must stay held and nothing must be
    // installed.
    m_script.download_answer = make_error("Download request failed with status: 404");
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_log(),
              std::vector<std::string>{
                  "update 2.0.0 failed: download: Download request failed with status: 404"});
    EXPECT_TRUE(take_dialogs().empty());
    EXPECT_EQ(m_updates.held_version(), "1.5.0");
    EXPECT_TRUE(m_script.installs.empty());
}

TEST_F(UpdatesTest, ANewerDownloadReplacesTheHeldUpdate) {
    hold("1.5.0");
    announce("2.0.0");
    // Distinct bytes prove that install receives the new download rather than the payload held for
    // 1.5.0.
    m_script.download_answer = Bytes{'n', 'e', 'w'};
    answer(DialogAnswer::Accepted);
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_log(), (std::vector<std::string>{
                              "update 1.0.35 \u2192 2.0.0 verified: held",
                              "update 1.0.35 \u2192 2.0.0: the installer starts, the app ends"}));
    ASSERT_EQ(m_script.installs.size(), 1u);
    EXPECT_EQ(m_script.installs[0].first, "2.0.0");
    EXPECT_EQ(m_script.installs[0].second, (Bytes{'n', 'e', 'w'}));
    // An accepted install clears the hold.
    EXPECT_EQ(m_updates.held_version(), std::nullopt);
}

TEST_F(UpdatesTest, TheSameVersionIsNotDownloadedAgainAndAsksOnceADay) {
    hold("2.0.0");
    // Same announcement, 86 399 s after the declined prompt: no new prompt.
    m_app.fake_clock.advance(86'399s);
    m_updates.run_update_cycle(m_app, Interactive::No);
    // Still one download: the held 2.0.0 is not fetched a second time.
    EXPECT_EQ(m_script.downloads.size(), 1u);
    EXPECT_TRUE(take_dialogs().empty());

    // An interactive check asks whenever it is made.
    answer(DialogAnswer::Cancelled);
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.0.0")});

    // That prompt renewed the record: a day from it, the background asks again.
    m_app.fake_clock.advance(86'399s);
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_TRUE(take_dialogs().empty());
    // This extra second makes exactly 86 400 s, a full day, since the interactive prompt, so the
    // background cycle asks again.
    m_app.fake_clock.advance(1s);
    answer(DialogAnswer::Cancelled);
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.0.0")});
    EXPECT_EQ(m_script.downloads.size(), 1u);
    EXPECT_TRUE(take_log().empty());
}

TEST_F(UpdatesTest, ANewerVersionWithinTheDayAsksAtOnce) {
    hold("2.0.0");
    // Only 60 s pass, far inside the day, yet 2.1.0 is newer than the held 2.0.0, so it is asked
    // about at once and replaces the hold.
    m_app.fake_clock.advance(60s);
    announce("2.1.0");
    answer(DialogAnswer::Cancelled);
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.1.0")});
    EXPECT_EQ(m_updates.held_version(), "2.1.0");
}

TEST_F(UpdatesTest, NoPromptDuringACall) {
    m_in_call = [] { return true; };
    announce("2.0.0");
    // During a call the background cycle still downloads and holds the update but shows nothing.
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_TRUE(take_dialogs().empty());
    EXPECT_EQ(m_updates.held_version(), "2.0.0");

    // An interactive check during a call shows the after-call message instead of the prompt.
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{std::string(word("updates.afterCall"))});

    // The call ended: the next background cycle asks, as the record was left alone.
    m_in_call = [] { return false; };
    answer(DialogAnswer::Cancelled);
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.0.0")});
    EXPECT_EQ(m_script.downloads.size(), 1u);
}

TEST_F(UpdatesTest, AcceptingAfterACallBeganInstallsNothing) {
    hold("2.0.0");
    // No call when the prompt opens; one by the time the user accepts.
    auto asked = std::make_shared<int>(0);
    // The first query sees 0 > 0, false, and every later query sees 1 > 0 or more, true; the
    // shared_ptr keeps the counter alive inside the copied lambda.
    m_in_call = [asked] { return (*asked)++ > 0; };
    answer(DialogAnswer::Accepted);
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    // The prompt opens with no call, then the second query finds one and shows the after-call
    // message instead of installing.
    EXPECT_EQ(take_dialogs(),
              (std::vector<std::string>{prompt("2.0.0"), std::string(word("updates.afterCall"))}));
    EXPECT_TRUE(m_script.installs.empty());
    EXPECT_EQ(m_updates.held_version(), "2.0.0");
}

TEST_F(UpdatesTest, AFailedInstallPutsTheUpdateBack) {
    hold("2.0.0");
    m_script.install_answer = make_error("no application is registered for the package");
    answer(DialogAnswer::Accepted);
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    // The hand-over line is logged before install runs, so the failure line follows it.
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{
                  "update 1.0.35 \u2192 2.0.0: the installer starts, the app ends",
                  "update 2.0.0 install failed: no application is registered for the package"}));
    EXPECT_EQ(take_dialogs(), (std::vector<std::string>{
                                  prompt("2.0.0"), std::string(word("updates.installFailed"))}));
    // The install error puts the update back into the hold rather than dropping it.
    EXPECT_EQ(m_updates.held_version(), "2.0.0");

    // The next check offers it again without downloading it.
    const auto downloads = m_script.downloads.size();
    answer(DialogAnswer::Cancelled);
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.0.0")});
    EXPECT_EQ(m_script.downloads.size(), downloads);
}

TEST_F(UpdatesTest, AClosedPromptDeclines) {
    hold("2.0.0");
    answer(DialogAnswer::Failed);
    // A Failed answer is treated like a decline: nothing is installed and the hold is kept.
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_TRUE(m_script.installs.empty());
    EXPECT_EQ(m_updates.held_version(), "2.0.0");
}

TEST_F(UpdatesTest, ASecondCycleReportsTheOneRunning) {
    Gate in_check;
    Gate in_download;
    m_script.during_check = [&] { in_check.wait_here(); };
    m_script.during_download = [&] { in_download.wait_here(); };
    announce("2.0.0");
    // The two messages below, then the background cycle's prompt.
    answer(DialogAnswer::Accepted);
    answer(DialogAnswer::Accepted);
    answer(DialogAnswer::Cancelled);
    auto background =
        std::async(std::launch::async, [&] { m_updates.run_update_cycle(m_app, Interactive::No); });

    // Waiting until the background thread is inside check() makes checking() reliably true at this
    // point.
    in_check.wait_until_reached();
    EXPECT_TRUE(m_updates.checking());
    // A background cycle started meanwhile returns without a dialog and without a second check.
    m_updates.run_update_cycle(m_app, Interactive::No);
    EXPECT_TRUE(take_dialogs().empty());
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{std::string(word("updates.checking"))});
    // Releases the background cycle so it can go on to its download, where the second gate stops
    // it.
    in_check.open();

    in_download.wait_until_reached();
    EXPECT_TRUE(m_updates.downloading());
    m_updates.run_update_cycle(m_app, Interactive::Yes);
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{std::string(word("updates.downloading"))});
    in_download.open();
    // get() waits for the background cycle to end and rethrows anything it threw.
    background.get();

    // Only the first cycle reached the endpoint.
    EXPECT_EQ(m_script.checks, 1);
    // The background prompt appears only now, after both status messages were taken.
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{prompt("2.0.0")});
    EXPECT_TRUE(m_script.installs.empty());
    EXPECT_EQ(m_updates.held_version(), "2.0.0");
    EXPECT_FALSE(m_updates.checking());
    EXPECT_FALSE(m_updates.downloading());
}

TEST_F(UpdatesTest, TheMenuRunsAnInteractiveCycleOnAThreadOfItsOwn) {
    std::promise<std::thread::id> checked_on;
    // Records the thread that runs the check; set_value may be called only once, and this cycle
    // checks once.
    m_script.during_check = [&] { checked_on.set_value(std::this_thread::get_id()); };
    m_updates.check_from_menu(m_app);
    auto future = checked_on.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    // A different thread id shows the menu did not run the cycle on the caller's thread.
    EXPECT_NE(future.get(), std::this_thread::get_id());
    // The state's destructor waits for the menu's thread to end.
}

// The real updater over canned HTTP answers: a download that fails the
// signature check leaves no trace on disk; a good one is handed over.
class UpdatesOnDiskTest : public UpdatesTest {
protected:
    // Runs once for the whole suite: makes a key pair, writes the installer bytes and signs that
    // file with a string naming version 2.0.0, so every test shares one key and one signature.
    static void SetUpTestSuite() {
        s_dir = testing_support::make_temp_dir("updates_disk_test");
        auto key = testing_support::MinisignKeyPair::generate(s_dir, "release");
        ASSERT_TRUE(key.has_value());
        s_public_key = key->public_key_base64();
        testing_support::write_text(s_dir / "velmorin.deb", kDeb);
        s_signature = testing_support::base64(key->sign(s_dir / "velmorin.deb", "version:2.0.0"));
    }
    static void TearDownTestSuite() {
        // The error_code overload keeps cleanup from throwing if the folder is already gone.
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    }

    void SetUp() override {
        m_temp_root = testing_support::make_temp_dir("updates_disk_root");
        // Every test is served the same manifest at the endpoint; each test sets the installer's
        // answer itself.
        m_http->answer(
            kManifestUrl, 200,
            nlohmann::json(
                {{"version", "2.0.0"}, {"url", kInstallerUrl}, {"signature", s_signature}})
                .dump());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_temp_root, ignored);
    }

    // The real updater, over the canned answers and into the test's folder.
    UpdatesDependencies real_dependencies() {
        UpdatesDependencies d = dependencies();
        // Keeps the fixture's log and call hooks but builds the real updater, with its HTTP over
        // the canned answers, its files under this test's folder and its exit sent to a recorder
        // so the test process keeps running.
        d.make_updater = [this](platform::App& app, const RequestLimits& limits) {
            UpdaterEnvironment environment;
            environment.limits = limits;
            environment.http = m_http;
            environment.temp_root = m_temp_root;
            environment.exit = [this](int code) { m_exit_codes.push_back(code); };
            return make_updater(app, std::move(environment));
        };
        return d;
    }

    static Config disk_config() {
        Config c = test_config();
        c.updates.endpoints = {kManifestUrl};
        c.updates.public_key = s_public_key;
        return c;
    }

    static constexpr const char* kManifestUrl = "https://updates.example/latest.json";
    static constexpr const char* kInstallerUrl = "https://updates.example/velmorin.deb";
    // Written to disk, signed and served; one test serves these bytes unchanged, the other with a
    // suffix.
    static inline const std::string kDeb =
        "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
    static inline fs::path s_dir;
    static inline std::string s_public_key;
    static inline std::string s_signature;
    std::shared_ptr<testing_support::FakeHttpClient> m_http =
        std::make_shared<testing_support::FakeHttpClient>();
    fs::path m_temp_root;
    std::vector<int> m_exit_codes;
};

TEST_F(UpdatesOnDiskTest, NothingIsWrittenWhenTheSignatureFails) {
    fake::FakeApp app(disk_config());
    // Appending to the signed bytes makes the served file differ from what was signed.
    m_http->answer(kInstallerUrl, 200, kDeb + "tampered");
    Updates updates{real_dependencies()};
    updates.run_update_cycle(app, Interactive::Yes);
    EXPECT_EQ(take_log(), std::vector<std::string>{
                              "update 2.0.0 failed: download: The signature verification failed"});
    ASSERT_EQ(app.fake_dialogs.asked.size(), 1u);
    EXPECT_EQ(app.fake_dialogs.asked[0].message, word("updates.failed"));
    EXPECT_EQ(updates.held_version(), std::nullopt);
    // An empty temp root shows the rejected download left no file behind.
    EXPECT_TRUE(fs::is_empty(m_temp_root));
    EXPECT_TRUE(app.system_handler.opened.empty());
    EXPECT_TRUE(m_exit_codes.empty());
}

TEST_F(UpdatesOnDiskTest, AnAcceptedUpdateIsHandedToTheSystemAndTheShellEnds) {
    fake::FakeApp app(disk_config());
    m_http->answer(kInstallerUrl, 200, kDeb);
    Updates updates{real_dependencies()};
    app.fake_dialogs.answers.push_back(DialogAnswer::Accepted);
    updates.run_update_cycle(app, Interactive::No);

    EXPECT_EQ(take_log(), (std::vector<std::string>{
                              "update 1.0.35 \u2192 2.0.0 verified: held",
                              "update 1.0.35 \u2192 2.0.0: the installer starts, the app ends"}));
    ASSERT_EQ(app.system_handler.opened.size(), 1u);
    const std::string prefix = "file://" + m_temp_root.string() + "/Velmorin-2.0.0-updater-";
    EXPECT_EQ(app.system_handler.opened[0].rfind(prefix, 0), 0u) << app.system_handler.opened[0];
    // Exit was requested exactly once, with code 0.
    EXPECT_EQ(m_exit_codes, std::vector<int>{0});
    EXPECT_EQ(updates.held_version(), std::nullopt);
}

// Sleeps that move a fake clock; ends the schedule after a number of sleeps.
class ScriptedSleeper final : public Sleeper {
public:
    ScriptedSleeper(fake::FakeClock& clock, int sleeps) : m_clock(clock), m_left(sleeps) {}

    // Refuses once the budget is spent; otherwise moves the clock by the full duration, runs the
    // hook with this sleep's index and records the sleep, so the hook's index equals the number of
    // earlier sleeps.
    bool sleep_for(std::chrono::nanoseconds duration) override {
        // Post-decrement: with a budget of 2, the first two calls see 2 and 1 and sleep, and the
        // third sees 0 and returns false.
        if (m_left-- <= 0) return false;
        m_clock.advance(duration);
        if (after_sleep) after_sleep(m_slept.size());
        m_slept.push_back(duration);
        return true;
    }
    void stop() override { m_left = 0; }

    // Runs after each sleep with its index (0 for the first).
    std::function<void(std::size_t)> after_sleep;
    const std::vector<std::chrono::nanoseconds>& slept() const { return m_slept; }

private:
    fake::FakeClock& m_clock;
    // Atomic because stop() may be called from a thread other than the one sleeping.
    std::atomic<int> m_left;
    std::vector<std::chrono::nanoseconds> m_slept;
};

class SchedulerTest : public ::testing::Test {
protected:
    // Runs the schedule for a number of sleeps; returns the monotonic times
    // of the cycles, in seconds since the start.
    std::vector<double> cycle_times(int sleeps, std::function<void(std::size_t)> after_sleep = {},
                                    std::chrono::nanoseconds cycle_length = {}) {
        ScriptedSleeper sleeper(*m_clock, sleeps);
        sleeper.after_sleep = std::move(after_sleep);
        const auto start = m_clock->monotonic();
        std::vector<double> times;
        // Each cycle records its time, then moves the clock by cycle_length so the cycle seems to
        // take that long.
        run_update_schedule(*m_clock, sleeper, [&] {
            times.push_back(std::chrono::duration<double>(m_clock->monotonic() - start).count());
            m_clock->advance(cycle_length);
        });
        // Whatever the scenario, the first sleep is one minute and every later one ten minutes.
        EXPECT_EQ(sleeper.slept().front(), 60s);
        for (std::size_t i = 1; i < sleeper.slept().size(); ++i)
            EXPECT_EQ(sleeper.slept()[i], 600s);
        return times;
    }

    void move_wall(std::chrono::nanoseconds by) {
        // Only the wall clock moves; the monotonic time the cycles are measured in is unchanged.
        m_clock->set_wall(m_clock->wall() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(by));
    }

    std::unique_ptr<fake::FakeClock> m_clock = std::make_unique<fake::FakeClock>();
};

TEST_F(SchedulerTest, ChecksAMinuteAfterStartThenHourly) {
    // One 60 s sleep then 18 of 600 s: a cycle at 60, then one every six sleeps (3600 s), at 3660,
    // 7260 and 10860.
    EXPECT_EQ(cycle_times(1 + 18), (std::vector<double>{60, 3660, 7260, 10860}));
}

TEST_F(SchedulerTest, TheHourCountsFromTheEndOfTheLastCycle) {
    // Prompts left open for 25 minutes delay the next cycles by as much.
    EXPECT_EQ(cycle_times(1 + 12, {}, 25min),
              (std::vector<double>{60, 60 + 1500 + 3600, 60 + 2 * (1500 + 3600)}));
}

TEST_F(SchedulerTest, AWallClockAheadByMoreThanAMinuteChecksEarly) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds skew;
        std::vector<double> expected;
    } cases[] = {
        {"exactly a minute", 60s, {60, 3660}},
        {"a minute and a nanosecond", 60s + 1ns, {60, 660}},
        {"two minutes", 120s, {60, 660}},
    };
    for (const auto& c : cases) {
        // A fresh clock per case, so no skew carries over from the case before.
        m_clock = std::make_unique<fake::FakeClock>();
        // The wall clock jumps during the first ten-minute sleep after the first cycle.
        const auto times = cycle_times(1 + 6, [&](std::size_t i) {
            // Index 1 is the first 600 s sleep after the cycle at 60; a skew of exactly 60 s keeps
            // the hourly 3660, while one nanosecond more runs the next cycle at the end of that
            // same sleep, 660.
            if (i == 1) move_wall(c.skew);
        });
        EXPECT_EQ(times, c.expected) << c.name;
    }
}

TEST_F(SchedulerTest, AClockSetBackCountsAsNoTimePassed) {
    // A day back during the first ten-minute sleep: the wall clock passes the
    // reference point again after 144 sleeps, and the hour after 150.
    const auto times = cycle_times(1 + 151, [&](std::size_t i) {
        if (i == 1) move_wall(-24h);
    });
    // 150 sleeps of 600 s after the first cycle give 90 000 s: 144 sleeps, or 86 400 s, to undo
    // the day, plus six for the hour.
    EXPECT_EQ(times, (std::vector<double>{60, 60 + 150 * 600}));
}

TEST_F(SchedulerTest, TheSchedulerThreadRunsBackgroundCyclesUntilStopped) {
    fake::FakeApp app(test_config());
    UpdaterScript script;
    std::vector<std::string> log;
    UpdatesDependencies d;
    d.make_updater = [&](platform::App&, const RequestLimits&) -> Result<std::unique_ptr<Updater>> {
        return std::unique_ptr<Updater>(std::make_unique<FakeUpdater>(script));
    };
    d.log = [&](std::string_view line) { log.emplace_back(line); };
    std::promise<void> second_cycle;
    int cycles = 0;
    script.during_check = [&] {
        if (++cycles == 2) second_cycle.set_value();
    };
    Updates updates(std::move(d));
    // The fake sleeps pass an hour and a minute in a moment; then the
    // sleeper reports a stop and the thread ends.
    auto sleeper = std::make_unique<ScriptedSleeper>(app.fake_clock, 1 + 6);
    updates.start_scheduler(app, std::move(sleeper));
    ASSERT_EQ(second_cycle.get_future().wait_for(10s), std::future_status::ready);
    // Called once the second check has begun; cycles reads 2 afterwards.
    updates.stop_scheduler();
    EXPECT_EQ(cycles, 2);
    // With no update offered, background cycles show no dialog.
    EXPECT_TRUE(app.fake_dialogs.asked.empty());
}

TEST(StoppableSleeperTest, StopCutsASleepShort) {
    StoppableSleeper sleeper;
    auto sleeping = std::async(std::launch::async, [&] { return sleeper.sleep_for(1h); });
    // stop() may land before or after the sleep begins; either way that sleep returns false, and
    // any later sleep returns false at once.
    sleeper.stop();
    ASSERT_EQ(sleeping.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sleeping.get());
    EXPECT_FALSE(sleeper.sleep_for(1h));
}

TEST(UpdatesExtensionTest, ItsSetupStartsTheSchedule) {
    fake::FakeApp app(test_config());
    std::atomic<int> made{0};
    UpdatesDependencies d;
    d.make_updater = [&](platform::App&, const RequestLimits&) -> Result<std::unique_ptr<Updater>> {
        ++made;
        // Counts every attempt to make an updater, so the test can show none was made during
        // setup.
        return make_error("unused");
    };
    d.log = [](std::string_view) {};
    Updates updates(std::move(d));
    const auto extension = updates_extension(updates);
    EXPECT_EQ(extension.name, "velmorin-updates");
    ASSERT_TRUE(extension.setup);
    // A setup that succeeds returns a value rather than an error.
    EXPECT_TRUE(extension.setup(app).has_value());
    // The real schedule waits a minute first; destroying the state stops it.
    EXPECT_EQ(made.load(), 0);
}

}  // namespace
}  // namespace velmorin
