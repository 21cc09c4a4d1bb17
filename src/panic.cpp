#include "panic.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#endif

namespace velmorin {

namespace {

void write_stderr(const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string thread_name() {
#if defined(__GLIBC__)
    // The main thread's id is the process id.
    if (::gettid() == ::getpid()) return "main";
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) {
        // A thread nobody named carries the program's name, inherited from
        // the main thread.
        const std::string program(program_invocation_short_name);
        if (name[0] != '\0' && program.compare(0, 15, name) != 0) return name;
    }
#endif
    return "<unnamed>";
}

void default_hook(const PanicInfo& info) {
    write_stderr("thread '" + thread_name() + "' " + panic_description(info) + "\n");
}

// Never destroyed: a thread may panic while the process ends.
struct HookSlot {
    std::mutex lock;
    PanicHook hook = default_hook;
};

HookSlot& hook_slot() {
    static HookSlot* const slot = new HookSlot();
    return *slot;
}

// Held by the first panicking thread until the process ends, so that a second
// panic waits instead of ending the process in the middle of the first report.
std::mutex& exit_lock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

thread_local bool t_panicking = false;

#if defined(__GLIBC__)
// backtrace_symbols gives "module(mangled+0x1f) [0x…]"; the mangled name is
// replaced with its readable form where it can be decoded.
std::string readable_frame(const char* raw) {
    std::string frame(raw);
    const auto open = frame.find('(');
    const auto plus = frame.find_first_of("+)", open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;

    const std::string mangled = frame.substr(open + 1, plus - open - 1);
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled) frame.replace(open + 1, mangled.size(), demangled);
    std::free(demangled);
    return frame;
}
#endif

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
    HookSlot& slot = hook_slot();
    std::lock_guard guard(slot.lock);
    std::swap(slot.hook, hook);
    return hook;
}

std::string panic_description(const PanicInfo& info) {
    std::string text = "panicked at ";
    text += info.location.file_name();
    text += ':';
    text += std::to_string(info.location.line());
    text += ':';
    text += std::to_string(info.location.column());
    if (!info.message.empty()) {
        text += ":\n";
        text += info.message;
    }
    return text;
}

std::string capture_stack_trace() {
#if defined(__GLIBC__)
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return "<no stack trace>";

    // The trace starts at our caller: this function and whatever a tool
    // wraps around backtrace() are left out.
    int first = 0;
    void* const caller = __builtin_return_address(0);
    for (int i = 0; i < count; ++i) {
        if (frames[i] == caller) {
            first = i;
            break;
        }
    }

    std::string trace;
    for (int i = first; i < count; ++i) {
        if (!trace.empty()) trace += '\n';
        trace += "  #" + std::to_string(i - first) + " " + readable_frame(symbols[i]);
    }
    std::free(symbols);
    return trace;
#else
    return "<no stack trace>";
#endif
}

void fatal(std::string_view message, SourceLocation location) {
    const PanicInfo info{message, location};

    // A panic raised by the hook itself goes straight to standard error.
    if (t_panicking) {
        try {
            default_hook(info);
        } catch (...) {
        }
        std::fflush(nullptr);
        std::_Exit(101);
    }
    t_panicking = true;

    exit_lock().lock();
    try {
        PanicHook hook;
        {
            HookSlot& slot = hook_slot();
            std::lock_guard guard(slot.lock);
            hook = slot.hook;
        }
        if (hook) {
            hook(info);
        } else {
            default_hook(info);
        }
    } catch (...) {
        // The process ends either way.
    }
    std::fflush(nullptr);
    // Other threads may still run; static destructors would pull their
    // objects away underneath them.
    std::_Exit(101);
}

void install_terminate_handler() {
    std::set_terminate([] {
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                fatal(error.what());
            } catch (...) {
            }
        }
        fatal("terminate called");
    });
}

}  // namespace velmorin
