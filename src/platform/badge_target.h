// Where the unread badge is drawn: the main window's icon and the launcher.
//
// Contract: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "result.h"

namespace velmorin::platform {

// Straight-alpha RGBA, rows from top to bottom.
struct RgbaImage {
    int size = 0;
    std::vector<std::uint8_t> pixels;
};

class BadgeTarget {
public:
    virtual ~BadgeTarget() = default;
    // An empty image removes the overlay.
    virtual Result<void> set_overlay(const RgbaImage& image) = 0;
    virtual Result<void> set_count(std::uint32_t count) = 0;
};

}  // namespace velmorin::platform
