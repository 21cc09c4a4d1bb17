// Clocks: the monotonic clock for schedules and rate windows, the wall clock
// for time stamps. Callable from any thread.
#pragma once

#include <chrono>

namespace velmorin::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
    virtual std::chrono::system_clock::time_point wall() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point wall() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace velmorin::platform
