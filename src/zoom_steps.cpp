#include "zoom_steps.h"

#include <array>

namespace velmorin {

namespace {

constexpr std::array<double, 13> kSteps{0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10,
                                        1.25, 1.50, 1.75, 2.00, 2.50, 3.00};

// A level read back from the engine may differ from a step in the last bits;
// it still counts as that step.
constexpr double kSameLevel = 0.001;

}  // namespace

std::span<const double> zoom_steps() {
    return kSteps;
}

double zoom_step(double level, ZoomDirection direction) {
    if (direction == ZoomDirection::In) {
        for (double step : kSteps)
            if (step > level + kSameLevel) return step;
        return kSteps.back();
    }
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < level - kSameLevel) return *it;
    return kSteps.front();
}

}  // namespace velmorin
