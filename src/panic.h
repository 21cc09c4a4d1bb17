// Fatal internal errors: a hook chain that reports them, then exit code 101.
#pragma once

#include <functional>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <string>
#include <string_view>

namespace velmorin {

// Where a fatal error was raised. Clang 14 with this machine's standard
// library lacks std::source_location; its builtins give the same facts.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) {
        return SourceLocation{file, line, column};
    }
    constexpr const char* file_name() const { return m_file; }
    constexpr unsigned line() const { return m_line; }
    constexpr unsigned column() const { return m_column; }

    const char* m_file = "";
    unsigned m_line = 0;
    unsigned m_column = 0;
};
#endif

struct PanicInfo {
    std::string_view message;
    SourceLocation location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs a hook and returns the one in place before it, so that the new
// hook can call it. The default hook reports the error on standard error.
PanicHook set_panic_hook(PanicHook hook);

// "panicked at <file>:<line>:<column>" and, when the message is not empty,
// ":\n<message>".
std::string panic_description(const PanicInfo& info);

// The current thread's stack, one frame per line.
std::string capture_stack_trace();

// Runs the hook and ends the process with code 101. Callable from any thread.
[[noreturn]] void fatal(std::string_view message,
                        SourceLocation location = SourceLocation::current());

// Makes uncaught exceptions and std::terminate go through fatal().
void install_terminate_handler();

}  // namespace velmorin
