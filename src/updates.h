// The update cycle, the held update, the relaunch prompt and the background
// schedule that runs the cycle an hour apart.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/app.h"
#include "platform/clock.h"
#include "result.h"
#include "updater.h"

namespace velmorin {

enum class Interactive { No, Yes };

// A verified installer waiting for the user's go-ahead.
struct HeldUpdate {
    UpdateInfo update;
    Bytes bytes;
};

// Makes an updater from the application's configuration with the cycle's
// request limits.
using UpdaterFactory =
    std::function<Result<std::unique_ptr<Updater>>(platform::App&, const RequestLimits&)>;

// Asks the shell to end with the code (its exit request).
using ExitRequest = std::function<void(platform::App&, int)>;

// The real updater; its install ends the process through `exit`.
UpdaterFactory make_updater_factory(ExitRequest exit);

// The limits every cycle gives the updater: 30 s for the whole request, 30 s
// to connect, 30 s without a byte.
RequestLimits cycle_request_limits();

inline constexpr std::chrono::seconds kFirstCheckDelay{60};
inline constexpr std::chrono::seconds kScheduleTick{600};
inline constexpr std::chrono::seconds kCheckPeriod{3600};
inline constexpr std::chrono::seconds kClockSkewLimit{60};
inline constexpr std::chrono::seconds kPromptQuietPeriod{86'400};

struct UpdatesDependencies {
    UpdaterFactory make_updater;
    // True while a call window is open; asked on the cycle's thread.
    std::function<bool(platform::App&)> call_in_progress;
    // One whole log message; the process log when empty.
    std::function<void(std::string_view)> log;
    // The wait before the first background cycle (see first_check_delay).
    std::chrono::nanoseconds first_check_delay = kFirstCheckDelay;
};

// Sleeps of the scheduler; a test replaces them with steps of a fake clock.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // False when the sleeper has been stopped: the scheduler then ends.
    virtual bool sleep_for(std::chrono::nanoseconds duration) = 0;
    virtual void stop() = 0;
};

// Real sleeps that stop() cuts short.
class StoppableSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::nanoseconds duration) override;
    void stop() override;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

// Development builds only: a whole number of milliseconds that shortens the
// wait before the first background cycle, so the end-to-end tests and the
// demo need not sit through a minute.
inline constexpr const char* kTestUpdateDelayVariable = "VELMORIN_TEST_UPDATE_DELAY_MS";

// The wait before the first background cycle: 60 s, or in a development
// build the milliseconds of `test_delay_ms` (the variable's value, null when
// unset) when it is a plain decimal number, capped at 60 s. A release build
// and any other text keep the minute.
std::chrono::nanoseconds first_check_delay(BuildKind build, const char* test_delay_ms);

// The scheduler's loop on the calling thread: 60 s (first_delay), a cycle,
// then a look every 600 s that starts the next cycle an hour after the last
// one ended or early when the wall clock ran more than a minute ahead of the
// monotonic clock. Returns only when the sleeper is stopped.
void run_update_schedule(const platform::Clock& clock, Sleeper& sleeper,
                         const std::function<void()>& cycle,
                         std::chrono::nanoseconds first_delay = kFirstCheckDelay);

// The schedule on a thread of its own. Production never stops it; the
// destructor stops and joins it.
class UpdateScheduler {
public:
    UpdateScheduler(const platform::Clock& clock, std::unique_ptr<Sleeper> sleeper,
                    std::function<void()> cycle,
                    std::chrono::nanoseconds first_delay = kFirstCheckDelay);
    ~UpdateScheduler();
    UpdateScheduler(const UpdateScheduler&) = delete;
    UpdateScheduler& operator=(const UpdateScheduler&) = delete;

    void start();
    void stop();

private:
    const platform::Clock& m_clock;
    std::unique_ptr<Sleeper> m_sleeper;
    std::function<void()> m_cycle;
    std::chrono::nanoseconds m_first_delay;
    std::thread m_thread;
};

// The process-wide update state and its operations. The shell keeps one for
// the whole process.
class Updates {
public:
    explicit Updates(UpdatesDependencies dependencies);
    // Waits for the menu's cycle threads and stops the scheduler.
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // One cycle on the calling thread, never the main thread; blocks while
    // its dialogs are open.
    void run_update_cycle(platform::App& app, Interactive interactive);

    // Asks whether to relaunch for the held update and installs it on yes.
    // Called by the cycle, on its thread.
    void offer_relaunch(platform::App& app, Interactive interactive);

    // The tray's "check_updates": an interactive cycle on a new thread;
    // returns at once.
    void check_from_menu(platform::App& app);

    // Starts the background schedule (the "velmorin-updates" setup step).
    // With no sleeper, real sleeps.
    void start_scheduler(platform::App& app, std::unique_ptr<Sleeper> sleeper = nullptr);
    void stop_scheduler();

    // Views for tests and diagnostics.
    bool checking() const { return m_checking.load(); }
    bool downloading() const { return m_downloading.load(); }
    std::optional<std::string> held_version() const;

private:
    void cycle_steps(platform::App& app, Interactive interactive);
    std::optional<HeldUpdate> take_held();
    void put_held(HeldUpdate held);
    void log(const std::string& text) const;

    struct LastPrompt {
        std::string version;
        std::chrono::steady_clock::time_point at;
    };

    UpdatesDependencies m_deps;
    std::atomic<bool> m_checking{false};
    std::atomic<bool> m_downloading{false};
    mutable std::mutex m_held_lock;
    std::optional<HeldUpdate> m_held;
    std::mutex m_prompt_lock;
    std::optional<LastPrompt> m_last_prompt;

    std::mutex m_threads_lock;
    std::condition_variable m_threads_done;
    int m_menu_threads = 0;

    // Last: stopped and joined before the state it uses goes away.
    std::unique_ptr<UpdateScheduler> m_scheduler;
};

// The "velmorin-updates" extension: its setup step starts the schedule.
platform::Extension updates_extension(Updates& updates);

}  // namespace velmorin
