#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "panic.h"
#include "platform/app.h"
#include "platform/clock.h"

namespace velmorin {

namespace {

constexpr const char* kCurrentFile = "velmorin.log";
constexpr const char* kPreviousFile = "velmorin.1.log";

// Hands the whole entry to the system; a short write is continued so that an
// entry is only cut when the system itself refuses the rest.
void write_all(int fd, const std::string& data) {
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string log_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(when);
    const sys_seconds epoch{};
    if (seconds < epoch) seconds = epoch;

    const sys_days day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};

    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::string log_start_entry(std::string_view name, std::string_view version, std::string_view os,
                            std::string_view os_version) {
    std::string entry = "start ";
    entry += name;
    entry += ' ';
    entry += version;
    entry += " on ";
    entry += os;
    entry += ' ';
    entry += os_version;
    return entry;
}

Logger::Logger(const platform::Clock* clock) : m_clock(clock) {}

void Logger::init(const std::optional<std::filesystem::path>& local_data_dir,
                  std::string_view identifier, std::string_view start_entry) {
    if (!local_data_dir) return;
    try {
        namespace fs = std::filesystem;
        const fs::path dir = *local_data_dir / fs::path(identifier) / "logs";
        std::error_code ignored;
        fs::create_directories(dir, ignored);

        const fs::path current = dir / kCurrentFile;
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(current, size_error);
        // A failed rename leaves the large file in use; it is tried again at
        // the next start.
        if (!size_error && size > kLogRotateAbove)
            fs::rename(current, dir / kPreviousFile, ignored);

        {
            std::lock_guard guard(m_lock);
            if (!m_path) m_path = current;
        }
        line(start_entry);
    } catch (...) {
        // Start-up goes on without a log rather than fail for it.
    }
}

void Logger::line(std::string_view text) {
    try {
        std::lock_guard guard(m_lock);
        if (!m_path) return;

        // Opened and closed per entry: nothing waits in a buffer when the
        // process ends, and a deleted file is simply created again.
        const int fd = ::open(m_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;

        const auto now = m_clock ? m_clock->wall() : std::chrono::system_clock::now();
        std::string entry = log_timestamp(now);
        entry += ' ';
        entry += text;
        entry += '\n';
        write_all(fd, entry);
        ::close(fd);
    } catch (...) {
        // A log entry is never worth failing the caller for.
    }
}

std::optional<std::filesystem::path> Logger::path() const {
    std::lock_guard guard(m_lock);
    return m_path;
}

Logger& process_log() {
    // Never destroyed: worker threads may still log while the process ends.
    static Logger* const log = new Logger();
    return *log;
}

void install_log_panic_hook() {
    auto previous = std::make_shared<PanicHook>();
    *previous = set_panic_hook([previous](const PanicInfo& info) {
        log_line("panic: " + panic_description(info) + "\n" + capture_stack_trace());
        if (*previous) (*previous)(info);
    });
}

void init_log(platform::App& app) {
    try {
        const auto local_data_dir = app.local_data_dir();
        if (!local_data_dir) return;
        const Config& config = app.config();
        // No program is run to learn the system's version; the text stays
        // empty, so the entry ends with the system's name and a blank.
        const std::string start =
            log_start_entry(config.product_name, config.version, app.os_name(), "");
        process_log().init(local_data_dir, config.identifier, start);
        install_log_panic_hook();
    } catch (...) {
        // Start-up goes on without a log rather than fail for it.
    }
}

void log_line(std::string_view text) {
    process_log().line(text);
}

}  // namespace velmorin
