/*
 * Tests the zoom ladder: zoom_steps lists the fixed levels and zoom_step moves a level to the next
 * step above or below it in that list. A level between steps, or one read back just off a step,
 * moves to the nearest step strictly in the given direction. Levels at or beyond either end of the
 * list are held to that end.
 */
#include "zoom_steps.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmorin {
namespace {

TEST(ZoomStepsTest, OffersTheUsualBrowserLevelsAroundTheDefault) {
    const auto steps = zoom_steps();
    EXPECT_EQ(std::vector<double>(steps.begin(), steps.end()),
              (std::vector<double>{0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10, 1.25, 1.50, 1.75, 2.00,
                                   2.50, 3.00}));
    // The default level 1.0 is itself one of the steps, the sixth in the list.
    EXPECT_EQ(zoom_default, 1.0);
}

TEST(ZoomStepsTest, StepsToTheNeighbouringLevel) {
    struct Case {
        const char* name;
        double level;
        ZoomDirection direction;
        double expected;
    };
    // Trace for 1.0999999 In: it counts as the step 1.10 rather than as a level just below it, so
    // the result is 1.25; likewise 0.9000001 Out counts as 0.90 and gives 0.80. Outside the range,
    // both directions return the nearer end.
    const Case cases[] = {
        {"in from the default", 1.0, ZoomDirection::In, 1.10},
        {"out from the default", 1.0, ZoomDirection::Out, 0.90},
        {"in across an uneven step", 0.50, ZoomDirection::In, 0.67},
        {"out onto an uneven step", 0.80, ZoomDirection::Out, 0.67},
        {"in from a level between steps", 1.17, ZoomDirection::In, 1.25},
        {"out from a level between steps", 1.17, ZoomDirection::Out, 1.10},
        {"in from a level read back a little low", 1.0999999, ZoomDirection::In, 1.25},
        {"out from a level read back a little high", 0.9000001, ZoomDirection::Out, 0.80},
        {"in at the largest stays", 3.00, ZoomDirection::In, 3.00},
        {"out at the smallest stays", 0.30, ZoomDirection::Out, 0.30},
        {"in from above the largest comes back to it", 4.0, ZoomDirection::In, 3.00},
        {"out from above the largest", 4.0, ZoomDirection::Out, 3.00},
        {"in from below the smallest", 0.1, ZoomDirection::In, 0.30},
        {"out from below the smallest comes back to it", 0.1, ZoomDirection::Out, 0.30},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(zoom_step(c.level, c.direction), c.expected) << c.name;
}

TEST(ZoomStepsTest, WalksEveryStepUpAndBackDown) {
    const auto steps = zoom_steps();
    double level = steps.front();
    for (std::size_t i = 1; i < steps.size(); ++i) {
        level = zoom_step(level, ZoomDirection::In);
        EXPECT_DOUBLE_EQ(level, steps[i]);
    }
    // i-- > 0 tests before decrementing, so from 3.00 the first expected level is steps[size - 2],
    // which is 2.50, and the walk ends at steps[0].
    for (std::size_t i = steps.size() - 1; i-- > 0;) {
        level = zoom_step(level, ZoomDirection::Out);
        EXPECT_DOUBLE_EQ(level, steps[i]);
    }
}

}  // namespace
}  // namespace velmorin
