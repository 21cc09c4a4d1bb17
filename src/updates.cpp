/*
 * Runs update cycles, which check, download and then offer a relaunch, either in the background on
 * a scheduler thread or on a detached thread started from the menu. The m_checking flag lets only
 * one cycle run at a time. A verified installer is held in m_held, under its own lock, until the
 * user accepts the relaunch; a fresh updater then installs it. The scheduler sleeps on a Sleeper
 * that stop() wakes. The destructor stops it and waits for every menu thread.
 */
#include "updates.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "log.h"
#include "words.h"

namespace velmorin {

namespace {

// The arrow of the log lines, U+2192.
constexpr std::string_view kArrow = " \u2192 ";

void show_message(platform::App& app, std::string_view text) {
    platform::DialogSpec props;
    props.kind = platform::DialogKind::Info;
    props.title = std::string(word("updates.title"));
    props.message = std::string(text);
    app.dialogs().ask(props);
}

// True only for the accepting button; closing the dialog declines.
bool ask_relaunch(platform::App& app, std::string_view version) {
    platform::DialogSpec props;
    props.kind = platform::DialogKind::Question;
    props.title = std::string(word("updates.title"));
    props.message = fill(word("updates.readyNow"), {{"{version}", version}});
    props.accept_label = std::string(word("updates.relaunchNow"));
    props.cancel_label = std::string(word("updates.later"));
    return app.dialogs().ask(props) == platform::DialogAnswer::Accepted;
}

}  // namespace

// The factory keeps the exit request. The updater's exit callback forwards the app and the code to
// it, and does nothing when the request is empty.
UpdaterFactory make_updater_factory(ExitRequest exit) {
    return [exit = std::move(exit)](platform::App& app, const RequestLimits& limits) {
        UpdaterEnvironment environment;
        environment.limits = limits;
        environment.exit = [exit, &app](int code) {
            if (exit) exit(app, code);
        };
        return make_updater(app, std::move(environment));
    };
}

RequestLimits cycle_request_limits() {
    using std::chrono::seconds;
    return RequestLimits{.total = seconds(30), .connect = seconds(30), .read = seconds(30)};
}

// Returns false once stop() has been called, whether before or during the wait, and true when the
// full duration has passed. The predicate also covers spurious wake-ups.
bool StoppableSleeper::sleep_for(std::chrono::nanoseconds duration) {
    std::unique_lock lock(m_lock);
    m_wake.wait_for(lock, duration, [this] { return m_stopped; });
    return !m_stopped;
}

void StoppableSleeper::stop() {
    {
        std::lock_guard lock(m_lock);
        // The flag is set under the lock before notifying, so a sleeper cannot miss the stop
        // between its check and its wait.
        m_stopped = true;
    }
    m_wake.notify_all();
}

std::chrono::nanoseconds first_check_delay(BuildKind build, const char* test_delay_ms) {
    // A release build has no hook: a user's environment cannot move its schedule.
    if (build != BuildKind::Development || test_delay_ms == nullptr) return kFirstCheckDelay;
    const char* end = test_delay_ms + std::strlen(test_delay_ms);
    // Digits only: from_chars alone would also take a leading minus sign.
    if (test_delay_ms == end || *test_delay_ms < '0' || *test_delay_ms > '9')
        return kFirstCheckDelay;
    std::uint64_t ms = 0;
    const auto [stop, failure] = std::from_chars(test_delay_ms, end, ms);
    // Trace: "250" gives 250 ms. "-5" and "" fail the first-digit check, and "12ms" stops early,
    // so each of those gives the default.
    if (failure != std::errc() || stop != end) return kFirstCheckDelay;
    // It only ever shortens the minute.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstCheckDelay);
    if (ms >= static_cast<std::uint64_t>(limit.count())) return kFirstCheckDelay;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

void run_update_schedule(const platform::Clock& clock, Sleeper& sleeper,
                         const std::function<void()>& cycle, std::chrono::nanoseconds first_delay) {
    // A stop during the first delay ends the schedule before any cycle runs.
    if (!sleeper.sleep_for(first_delay)) return;
    while (true) {
        cycle();
        // The reference point follows the cycle, so a prompt left open
        // delays the next one.
        const auto wall_ref = clock.wall();
        const auto mono_ref = clock.monotonic();
        while (true) {
            // Wakes every kScheduleTick instead of sleeping through a whole kCheckPeriod, so clock
            // jumps and stop requests are noticed within one tick.
            if (!sleeper.sleep_for(kScheduleTick)) return;
            const auto wall_now = clock.wall();
            // A clock set back counts as no time passed.
            const std::chrono::nanoseconds wall_elapsed =
                wall_now < wall_ref ? std::chrono::nanoseconds(0) : wall_now - wall_ref;
            const std::chrono::nanoseconds mono_elapsed = clock.monotonic() - mono_ref;
            if (wall_elapsed >= kCheckPeriod) break;
            // The machine slept (the monotonic clock stood still): look now.
            if (wall_elapsed - mono_elapsed > kClockSkewLimit) break;
        }
    }
}

UpdateScheduler::UpdateScheduler(const platform::Clock& clock, std::unique_ptr<Sleeper> sleeper,
                                 std::function<void()> cycle, std::chrono::nanoseconds first_delay)
    : m_clock(clock),
      m_sleeper(std::move(sleeper)),
      m_cycle(std::move(cycle)),
      m_first_delay(first_delay) {}

UpdateScheduler::~UpdateScheduler() {
    stop();
}

void UpdateScheduler::start() {
    // A second start while the thread exists does nothing. After stop() the sleeper stays stopped,
    // so a restarted thread returns at its first sleep.
    if (m_thread.joinable()) return;
    m_thread =
        std::thread([this] { run_update_schedule(m_clock, *m_sleeper, m_cycle, m_first_delay); });
}

// Stopping the sleeper first makes the thread's current or next sleep return false. The join still
// waits for a cycle that is already running.
void UpdateScheduler::stop() {
    m_sleeper->stop();
    if (m_thread.joinable()) m_thread.join();
}

Updates::Updates(UpdatesDependencies dependencies) : m_deps(std::move(dependencies)) {}

Updates::~Updates() {
    stop_scheduler();
    // Menu threads capture this, so destruction waits until each of them has decremented the
    // count.
    std::unique_lock lock(m_threads_lock);
    m_threads_done.wait(lock, [this] { return m_menu_threads == 0; });
}

void Updates::log(const std::string& text) const {
    if (m_deps.log)
        m_deps.log(text);
    else
        log_line(text);
}

std::optional<std::string> Updates::held_version() const {
    std::lock_guard lock(m_held_lock);
    if (!m_held) return std::nullopt;
    return m_held->update.version;
}

// reset() is needed because moving out of an optional leaves it engaged, holding a moved-from
// value.
std::optional<HeldUpdate> Updates::take_held() {
    std::lock_guard lock(m_held_lock);
    std::optional<HeldUpdate> taken = std::move(m_held);
    m_held.reset();
    return taken;
}

void Updates::put_held(HeldUpdate held) {
    std::lock_guard lock(m_held_lock);
    m_held = std::move(held);
}

void Updates::run_update_cycle(platform::App& app, Interactive interactive) {
    // exchange returns the previous flag. When a cycle is already running, an interactive caller
    // is told whether it is checking or downloading, and a background caller just returns.
    if (m_checking.exchange(true)) {
        if (interactive == Interactive::Yes)
            show_message(app,
                         word(m_downloading.load() ? "updates.downloading" : "updates.checking"));
        return;
    }
    cycle_steps(app, interactive);
    // Both flags are cleared after every path through cycle_steps, so the next cycle can start.
    m_downloading.exchange(false);
    m_checking.exchange(false);
}

void Updates::cycle_steps(platform::App& app, Interactive interactive) {
    // When an installer is held, a menu request skips the network and goes straight to the
    // relaunch offer.
    if (interactive == Interactive::Yes && held_version()) {
        offer_relaunch(app, Interactive::Yes);
        return;
    }
    const std::string& running = app.config().version;

    // A new updater is made for each cycle. Failing to make one is reported like a failed check.
    auto made = m_deps.make_updater(app, cycle_request_limits());
    Result<std::optional<UpdateInfo>> checked =
        made.has_value() ? made.value()->check() : Result<std::optional<UpdateInfo>>(made.error());
    if (!checked.has_value()) {
        log("update check failed: " + checked.error().message);
        if (interactive == Interactive::Yes) show_message(app, word("updates.failed"));
        return;
    }
    if (!checked.value()) {
        // When the server announces no update, any held installer is dropped.
        if (take_held()) log("update taken back by the server: let go");
        if (interactive == Interactive::Yes)
            show_message(app, fill(word("updates.none"), {{"{current}", running}}));
        return;
    }

    const UpdateInfo update = std::move(*checked.value());
    // The optional compares equal only when an installer with the same version is held; that one
    // is offered again instead of being downloaded twice.
    if (held_version() == update.version) {
        offer_relaunch(app, interactive);
        return;
    }
    // Raised only around the download, so a concurrent menu request reports downloading rather
    // than checking.
    m_downloading.exchange(true);
    auto downloaded = made.value()->download(update);
    m_downloading.exchange(false);
    if (!downloaded.has_value()) {
        log("update " + update.version + " failed: download: " + downloaded.error().message);
        if (interactive == Interactive::Yes) show_message(app, word("updates.failed"));
        return;
    }
    log("update " + running + std::string(kArrow) + update.version + " verified: held");
    put_held(HeldUpdate{update, std::move(downloaded).value()});
    offer_relaunch(app, interactive);
}

void Updates::offer_relaunch(platform::App& app, Interactive interactive) {
    const auto version = held_version();
    if (!version) return;
    const auto in_call = [&] { return m_deps.call_in_progress && m_deps.call_in_progress(app); };
    if (in_call()) {
        if (interactive == Interactive::Yes) show_message(app, word("updates.afterCall"));
        return;
    }
    {
        std::lock_guard lock(m_prompt_lock);
        const auto now = app.clock().monotonic();
        // A background cycle asks about the same version at most once a day.
        if (interactive == Interactive::No && m_last_prompt && m_last_prompt->version == *version &&
            now - m_last_prompt->at < kPromptQuietPeriod)
            return;
        m_last_prompt = LastPrompt{*version, now};
    }
    if (!ask_relaunch(app, *version)) return;
    // A call may have begun while the prompt was open.
    if (in_call()) {
        show_message(app, word("updates.afterCall"));
        return;
    }
    // Another cycle may have taken the held installer while the dialog was open; in that case
    // there is nothing to install.
    auto held = take_held();
    if (!held) return;

    const std::string& running = app.config().version;
    log("update " + running + std::string(kArrow) + *version +
        ": the installer starts, the app ends");
    auto made = m_deps.make_updater(app, cycle_request_limits());
    Result<void> installed = made.has_value() ? made.value()->install(held->update, held->bytes)
                                              : Result<void>(made.error());
    // On success the shell is already on its way out.
    if (installed.has_value()) return;

    log("update " + *version + " install failed: " + installed.error().message);
    {
        std::lock_guard lock(m_held_lock);
        // Put back only if nothing newer was held in the meantime, so the user can retry the same
        // installer.
        if (!m_held) m_held = std::move(held);
    }
    show_message(app, word("updates.installFailed"));
}

void Updates::check_from_menu(platform::App& app) {
    {
        // Counted before the thread starts, so the destructor cannot miss it. The app must outlive
        // the thread.
        std::lock_guard lock(m_threads_lock);
        ++m_menu_threads;
    }
    std::thread([this, &app] {
        run_update_cycle(app, Interactive::Yes);
        std::lock_guard lock(m_threads_lock);
        --m_menu_threads;
        m_threads_done.notify_all();
    }).detach();
}

void Updates::start_scheduler(platform::App& app, std::unique_ptr<Sleeper> sleeper) {
    // Only the first call creates a scheduler. A null sleeper is replaced by a StoppableSleeper.
    if (m_scheduler) return;
    if (!sleeper) sleeper = std::make_unique<StoppableSleeper>();
    m_scheduler = std::make_unique<UpdateScheduler>(
        app.clock(), std::move(sleeper), [this, &app] { run_update_cycle(app, Interactive::No); },
        m_deps.first_check_delay);
    m_scheduler->start();
}

void Updates::stop_scheduler() {
    if (m_scheduler) m_scheduler->stop();
}

platform::Extension updates_extension(Updates& updates) {
    platform::Extension extension;
    extension.name = "velmorin-updates";
    // Holds a reference, so updates must outlive the extension's setup call. Setup always
    // succeeds.
    extension.setup = [&updates](platform::App& app) -> Result<void> {
        updates.start_scheduler(app);
        return ok();
    };
    return extension;
}

}  // namespace velmorin
