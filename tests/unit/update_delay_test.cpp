// The development hook that shortens the wait before the first background
// update cycle, and the schedule that honours it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/fake/fake_app.h"
#include "updates.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;

// first_check_delay keeps the 60-second default unless the build is Development and the value is
// made only of decimal digits. Those digits are read as milliseconds and capped at 60 seconds, so
// 3600000 gives 60s and a digit string past 64 bits also gives 60s. A sign, a blank, a unit, a
// fraction, an empty string or a null value falls back to the default.
TEST(FirstCheckDelayTest, ADevelopmentBuildTakesWholeMillisecondsUnderAMinute) {
    struct Case {
        const char* name;
        BuildKind build;
        const char* value;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {"unset", BuildKind::Development, nullptr, 60s},
        {"half a second", BuildKind::Development, "500", 500ms},
        {"zero", BuildKind::Development, "0", 0ms},
        {"leading zeros", BuildKind::Development, "0015000", 15s},
        {"just under the minute", BuildKind::Development, "59999", 59999ms},
        {"the minute itself", BuildKind::Development, "60000", 60s},
        {"longer than the minute", BuildKind::Development, "3600000", 60s},
        {"beyond 64 bits", BuildKind::Development, "99999999999999999999999", 60s},
        {"empty", BuildKind::Development, "", 60s},
        {"negative", BuildKind::Development, "-5", 60s},
        {"plus sign", BuildKind::Development, "+5", 60s},
        {"leading blank", BuildKind::Development, " 5", 60s},
        {"trailing blank", BuildKind::Development, "5 ", 60s},
        {"a unit", BuildKind::Development, "500ms", 60s},
        {"a fraction", BuildKind::Development, "1.5", 60s},
        {"a release build ignores it", BuildKind::Release, "500", 60s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_check_delay(c.build, c.value), c.expected) << c.name;
}

// Records the sleeps; stops the schedule at the first ten-minute tick.
class RecordingSleeper final : public Sleeper {
public:
    // Returns true only for the first sleep, so the schedule goes on after its initial delay and
    // stops when the next sleep returns false.
    bool sleep_for(std::chrono::nanoseconds duration) override {
        slept.push_back(duration);
        return slept.size() < 2;
    }
    void stop() override {}
    std::vector<std::chrono::nanoseconds> slept;
};

TEST(FirstCheckDelayTest, OnlyTheFirstWaitOfTheScheduleChanges) {
    fake::FakeClock clock;
    RecordingSleeper sleeper;
    int cycles = 0;
    const std::function<void()> cycle = [&] { ++cycles; };
    // Expected trace: sleep 500ms and continue, run one cycle, then sleep 600s, which returns
    // false and ends the loop. Only the first wait takes the given delay.
    run_update_schedule(clock, sleeper, cycle, 500ms);
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::nanoseconds>{500ms, 600s}));
}

}  // namespace
}  // namespace velmorin
