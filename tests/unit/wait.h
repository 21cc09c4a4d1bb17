// Waiting in tests for something another thread does.
#pragma once

#include <chrono>
#include <thread>

namespace velmorin::testing_support {

// Polls until done() holds; false after ten seconds rather than hang.
template <class Predicate>
bool eventually(Predicate done) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace velmorin::testing_support
