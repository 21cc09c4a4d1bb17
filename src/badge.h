// The unread badge: the count read from the page's title, the tray tooltip,
// and the round red overlay with the count drawn from a polyline table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/badge_target.h"
#include "shell_state.h"

namespace velmorin {

// The largest count the badge holds.
inline constexpr std::uint32_t kBadgeMax = 9999;

// The count at the start of a title such as "(3) Chat": "(", 1 to 9 ASCII
// digits, ")", then a white-space character. Anything else gives 0.
std::uint32_t badge_count_from_title(std::string_view title);

// The tray tooltip for a count in a language: the product name alone for 0.
std::string badge_tooltip(std::string_view language, std::string_view product, std::uint32_t count);

// The overlay's side in pixels for a window scale factor; 16 when unknown.
int badge_size(std::optional<double> scale_factor);

// The overlay for a count (1 or more) at a side of size pixels: one figure
// for 1 to 9, "9+" from 10 on.
platform::RgbaImage draw_badge(std::uint32_t count, int size);

// The body of `notify_badge`: works out the count and posts apply_badge.
void notify_badge(platform::App& app, ShellState& state, std::string_view label,
                  const std::optional<std::string>& title, std::optional<std::uint64_t> count);

// Applies a count on the main thread: tooltip, overlay, launcher count and,
// on a rise while the main window is in the background, an attention request.
void apply_badge(platform::App& app, ShellState& state, std::uint32_t count);

}  // namespace velmorin
