// The page zoom levels a window steps through with the zoom keys and
// Ctrl + wheel, as factors of the page's own size (1.0 is 100 %).
#pragma once

#include <span>

namespace velmorin {

enum class ZoomDirection { In, Out };

// The level a window starts at and returns to with the reset key.
inline constexpr double zoom_default = 1.0;

// The steps, smallest first: 30 % to 300 %, as browsers offer them.
std::span<const double> zoom_steps();

// The next step from a level in a direction. A level between two steps goes
// to the neighbouring step on that side; the smallest and the largest step
// stay where they are.
double zoom_step(double level, ZoomDirection direction);

}  // namespace velmorin
