// The log file: a few time-stamped lines per run, rotated once per start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

namespace platform {
class App;
class Clock;
}  // namespace platform

inline constexpr std::uintmax_t kLogRotateAbove = 1'048'576;

// "YYYY-MM-DD HH:MM:SS" in UTC; times before 1970 count as 1970-01-01 00:00:00.
std::string log_timestamp(std::chrono::system_clock::time_point when);

// "start {name} {version} on {os} {os_version}".
std::string log_start_entry(std::string_view name, std::string_view version, std::string_view os,
                            std::string_view os_version);

// One log file. The process has one (process_log()); tests make their own.
class Logger {
public:
    explicit Logger(const platform::Clock* clock = nullptr);

    // Resolves "<dir>/<identifier>/logs", creates it, rotates
    // "velmorin.log" to "velmorin.1.log" above the limit, fills the path
    // (once) and writes the start entry. Never fails outward; with no dir the
    // logger stays off.
    void init(const std::optional<std::filesystem::path>& local_data_dir,
              std::string_view identifier, std::string_view start_entry);

    // Appends "<stamp> <text>\n". Any thread; never fails outward; does
    // nothing before init.
    void line(std::string_view text);

    std::optional<std::filesystem::path> path() const;

private:
    const platform::Clock* m_clock;
    mutable std::mutex m_lock;
    std::optional<std::filesystem::path> m_path;
};

Logger& process_log();

// Sets up the process log from the application (its local data folder,
// identifier, product name, version and OS name) and installs the panic hook
// that writes "panic: …" entries with a stack trace.
void init_log(platform::App& app);

// Puts the hook that writes "panic: …" entries with a stack trace to the
// process log in front of the current panic hook, which it then calls.
void install_log_panic_hook();

// Appends a line to the process log from any thread.
void log_line(std::string_view text);

}  // namespace velmorin
