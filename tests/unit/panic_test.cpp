/*
 * Tests of the panic path. fatal prints "thread '<name>' panicked at" with the caller's location
 * and message to standard error and exits with 101. An installed hook replaces that report, and
 * the log hook writes the panic and a stack trace to the process log before calling the hook it
 * replaced. The terminate handler routes uncaught exceptions and std::terminate into fatal. Each
 * death test runs its body in a child process, so hooks and handlers installed there do not reach
 * later tests.
 */
#include "panic.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "log.h"

// Outside an unnamed namespace so that the test bodies are named in stack
// traces.
namespace velmorin {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

TEST(PanicDescription, NamesTheLocationAndAddsTheMessageOnlyWhenThereIsOne) {
    // Captured once, so every expected text uses the same file, line and column as the info passed
    // in.
    const auto here = SourceLocation::current();
    const std::string location = std::string(here.file_name()) + ":" + std::to_string(here.line()) +
                                 ":" + std::to_string(here.column());
    struct Case {
        const char* name;
        std::string_view message;
        std::string expected;
    };
    // With no message, the text ends at the location, with no colon or line break.
    const Case cases[] = {
        {"with a message", "boom", "panicked at " + location + ":\nboom"},
        {"with a message of two lines", "boom\nagain",
         "panicked at " + location + ":\nboom\nagain"},
        {"without a message", "", "panicked at " + location},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panic_description({c.message, here}), c.expected) << c.name;
    }
}

TEST(Fatal, ReportsTheCallersLocationOnStandardErrorAndExitsWith101) {
    // fatal must stay on the very next line, or the expected line number no longer matches.
    const int line = __LINE__ + 1;
    EXPECT_EXIT(fatal("boom"), ExitedWithCode(101),
                "^thread 'main' panicked at [^\n]*panic_test\\.cpp:" + std::to_string(line) +
                    ":[0-9]+:\nboom\n$");
}

TEST(Fatal, NamesTheFailingThread) {
    struct Case {
        const char* name;
        const char* thread_name;  // nullptr: the thread is not named
        const char* expected;
    };
    const Case cases[] = {
        {"an unnamed worker", nullptr, "^thread '<unnamed>' panicked at "},
        {"a named worker", "update-check", "^thread 'update-check' panicked at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                std::thread worker([&c] {
                    // The name is set from inside the worker, since that is the thread fatal runs
                    // on; an unnamed one is reported as <unnamed>.
                    if (c.thread_name) pthread_setname_np(pthread_self(), c.thread_name);
                    fatal("worker failed");
                });
                worker.join();
            },
            ExitedWithCode(101), c.expected);
    }
}

// The pattern is anchored at both ends, so the default "panicked at" line must not appear at all.
TEST(Fatal, RunsTheInstalledHookInsteadOfTheDefaultOne) {
    EXPECT_EXIT(
        {
            set_panic_hook(
                [](const PanicInfo& info) { std::cerr << "hook saw [" << info.message << "]"; });
            fatal("boom");
        },
        ExitedWithCode(101), "^hook saw \\[boom\\]$");
}

// The inner panic ends the process with its own message instead of calling the hook again.
TEST(Fatal, APanicInsideTheHookEndsTheProcessWithoutLooping) {
    EXPECT_EXIT(
        {
            set_panic_hook([](const PanicInfo&) { fatal("inside the hook"); });
            fatal("outer");
        },
        ExitedWithCode(101), "panicked at [^\n]*:\ninside the hook\n$");
}

// The test hook is set first, so the log hook takes it as its previous hook and it runs after the
// log is written. The log holds the start line, then the panic with a stack trace whose frame #1
// is fatal. A failed mkdtemp exits with 1, which fails the expected 101.
TEST(Fatal, LogHookWritesThePanicWithAStackTraceThenCallsThePreviousHook) {
    EXPECT_EXIT(
        {
            std::string pattern = (fs::temp_directory_path() / "panic_test.XXXXXX").string();
            if (!::mkdtemp(pattern.data())) std::_Exit(1);
            const fs::path file = fs::path(pattern) / "id" / "logs" / "velmorin.log";
            process_log().init(fs::path(pattern), "id", "start");

            // Below the log hook: it shows what the file held once the log
            // hook had passed the panic on.
            set_panic_hook([file](const PanicInfo&) {
                std::ifstream in(file);
                std::cerr << std::string(std::istreambuf_iterator<char>(in), {});
                fs::remove_all(file.parent_path().parent_path().parent_path());
            });
            install_log_panic_hook();
            fatal("boom");
        },
        ExitedWithCode(101),
        "^[-0-9: ]{19} start\n"
        "[-0-9: ]{19} panic: panicked at [^\n]*panic_test\\.cpp:[0-9]+:[0-9]+:\nboom\n"
        "  #0 [^\n]+\n  #1 .*velmorin::fatal\\(");
}

// Frame #0 must be the function that called capture_stack_trace, here the test body itself.
TEST(StackTrace, ListsOneReadableFramePerLineStartingWithTheCaller) {
    const std::string trace = capture_stack_trace();

    // rfind from position 0 tests only whether the trace starts with this prefix.
    ASSERT_EQ(trace.rfind("  #0 ", 0), 0u) << trace;
    const auto first_line = trace.substr(0, trace.find('\n'));
    // Symbol names of the program itself need it linked with -rdynamic.
    EXPECT_NE(first_line.find("StackTrace_ListsOneReadableFramePerLineStartingWithTheCaller_Test::"
                              "TestBody()"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\n  #1 "), std::string::npos) << trace;
}

// An exception leaving a thread reaches terminate, which reports its what() text as the message; a
// bare std::terminate reports "terminate called".
TEST(TerminateHandler, SendsUncaughtExceptionsAndTerminateThroughFatal) {
    struct Case {
        const char* name;
        void (*fail)();
        const char* expected;
    };
    const Case cases[] = {
        {"an exception leaving a thread",
         [] { std::thread([] { throw std::runtime_error("kaput"); }).join(); },
         "panicked at [^\n]*:\nkaput\n$"},
        {"std::terminate without an exception", [] { std::terminate(); },
         "panicked at [^\n]*:\nterminate called\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                install_terminate_handler();
                c.fail();
            },
            ExitedWithCode(101), c.expected);
    }
}

}  // namespace velmorin
