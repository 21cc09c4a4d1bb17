#include "badge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "notify_tags.h"
#include "words.h"

namespace velmorin {

namespace {

struct Point {
    float x;
    float y;
};

struct Segment {
    Point a;
    Point b;
};

// The figures 1 to 9 and "+", in a box 4 units wide and 6 high, y downwards.
using Polyline = std::span<const Point>;

constexpr Point kOne[] = {{0.9f, 1.3f}, {2.4f, 0.f}, {2.4f, 6.f}};
constexpr Point kTwo[] = {{0.2f, 1.3f}, {1.2f, 0.1f}, {2.8f, 0.1f}, {3.8f, 1.1f},
                          {3.8f, 2.f},  {0.2f, 5.9f}, {3.9f, 5.9f}};
constexpr Point kThreeA[] = {{0.2f, 0.7f}, {1.1f, 0.f},  {2.9f, 0.f}, {3.8f, 0.9f},
                             {3.8f, 2.f},  {2.9f, 2.9f}, {1.5f, 2.9f}};
constexpr Point kThreeB[] = {{2.9f, 2.9f}, {3.9f, 3.9f}, {3.9f, 5.f},
                             {2.9f, 6.f},  {1.1f, 6.f},  {0.1f, 5.3f}};
constexpr Point kFour[] = {{3.f, 6.f}, {3.f, 0.f}, {0.f, 4.2f}, {4.f, 4.2f}};
constexpr Point kFive[] = {{3.8f, 0.f},  {0.6f, 0.f}, {0.3f, 2.8f}, {1.4f, 2.4f}, {2.8f, 2.4f},
                           {3.9f, 3.4f}, {3.9f, 5.f}, {2.9f, 6.f},  {1.1f, 6.f},  {0.1f, 5.3f}};
constexpr Point kSix[] = {{3.6f, 0.4f}, {2.8f, 0.f},  {1.2f, 0.f},  {0.1f, 1.2f},
                          {0.1f, 4.8f}, {1.2f, 6.f},  {2.8f, 6.f},  {3.9f, 4.9f},
                          {3.9f, 3.9f}, {2.8f, 2.8f}, {1.2f, 2.8f}, {0.1f, 3.9f}};
constexpr Point kSeven[] = {{0.f, 0.f}, {4.f, 0.f}, {1.4f, 6.f}};
constexpr Point kEightA[] = {{1.2f, 0.f},  {2.8f, 0.f}, {3.7f, 0.8f}, {3.7f, 2.f}, {2.8f, 2.8f},
                             {1.2f, 2.8f}, {0.3f, 2.f}, {0.3f, 0.8f}, {1.2f, 0.f}};
constexpr Point kEightB[] = {{1.2f, 2.8f}, {2.8f, 2.8f}, {3.9f, 3.8f}, {3.9f, 5.f}, {2.8f, 6.f},
                             {1.2f, 6.f},  {0.1f, 5.f},  {0.1f, 3.8f}, {1.2f, 2.8f}};
constexpr Point kNine[] = {{0.4f, 5.6f}, {1.2f, 6.f},  {2.8f, 6.f},  {3.9f, 4.8f},
                           {3.9f, 1.2f}, {2.8f, 0.f},  {1.2f, 0.f},  {0.1f, 1.1f},
                           {0.1f, 2.1f}, {1.2f, 3.2f}, {2.8f, 3.2f}, {3.9f, 2.1f}};
constexpr Point kPlusA[] = {{2.f, 1.7f}, {2.f, 4.3f}};
constexpr Point kPlusB[] = {{0.7f, 3.f}, {3.3f, 3.f}};

struct Figure {
    std::array<Polyline, 2> lines;
};

const std::array<Figure, 10> kFigures = {{
    {{Polyline(kOne), {}}},
    {{Polyline(kTwo), {}}},
    {{Polyline(kThreeA), Polyline(kThreeB)}},
    {{Polyline(kFour), {}}},
    {{Polyline(kFive), {}}},
    {{Polyline(kSix), {}}},
    {{Polyline(kSeven), {}}},
    {{Polyline(kEightA), Polyline(kEightB)}},
    {{Polyline(kNine), {}}},
    {{Polyline(kPlusA), Polyline(kPlusB)}},
}};

// The badge red as fractions of full intensity.
constexpr std::array<float, 3> kRed = {0.8980392f, 0.22352941f, 0.20784314f};

// Keeps a degenerate segment from dividing by zero.
constexpr float kMinSegmentLength2 = 1.1920929e-7f;

float distance_to_segment(float px, float py, const Segment& s) {
    const float dx = s.b.x - s.a.x;
    const float dy = s.b.y - s.a.y;
    const float length2 = std::max(dx * dx + dy * dy, kMinSegmentLength2);
    const float t = std::clamp(((px - s.a.x) * dx + (py - s.a.y) * dy) / length2, 0.f, 1.f);
    const float ex = px - (s.a.x + t * dx);
    const float ey = py - (s.a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Rounds half away from zero and holds the result in 0..255; the values here
// are never negative, where adding 0.5 and truncating is that rounding.
std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.f, 255.f) + 0.5f);
}

// One Unicode scalar decoded from the start of text; nullopt when the bytes
// are not well-formed UTF-8.
std::optional<char32_t> first_scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return lead;
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::uint32_t badge_count_from_title(std::string_view title) {
    if (title.empty() || title[0] != '(') return 0;
    const auto close = title.find(')', 1);
    if (close == std::string_view::npos) return 0;
    const auto digits = title.substr(1, close - 1);
    if (digits.empty() || digits.size() > 9) return 0;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    const auto after = first_scalar(title.substr(close + 1));
    if (!after || !is_white_space(*after)) return 0;
    return std::min(value, kBadgeMax);
}

std::string badge_tooltip(std::string_view language, std::string_view product,
                          std::uint32_t count) {
    if (count == 0) return std::string(product);
    const std::string number = std::to_string(count);
    return fill(word_in(language, unread_key(count)), {{"{name}", product}, {"{count}", number}});
}

int badge_size(std::optional<double> scale_factor) {
    if (!scale_factor || !std::isfinite(*scale_factor)) return 16;
    const double scaled = std::clamp(*scale_factor * 16.0, 16.0, 64.0);
    return static_cast<int>(std::lround(scaled));
}

platform::RgbaImage draw_badge(std::uint32_t count, int size) {
    platform::RgbaImage image;
    if (count == 0 || size <= 0) return image;
    image.size = size;
    image.pixels.resize(static_cast<std::size_t>(size) * size * 4);

    const std::uint32_t shown = std::min<std::uint32_t>(count, 10);
    const std::uint32_t first = std::min<std::uint32_t>(shown - 1, 8);
    const auto figures = static_cast<float>(shown - first);
    const auto n = static_cast<float>(size);
    const float u = n * (figures == 1.f ? 0.092f : 0.07f);
    const float h = std::max(0.55f * u, 0.6f);
    const float advance = 4.f * u + 0.7f * u;
    const float x0 = (0.7f * u - figures * advance + n) / 2.f;
    const float y0 = (n - 6.f * u) / 2.f;

    std::vector<Segment> segments;
    for (std::uint32_t index = first; index < shown; ++index) {
        const float left = x0 + static_cast<float>(index - first) * advance;
        for (const Polyline& line : kFigures[index].lines) {
            for (std::size_t p = 1; p < line.size(); ++p) {
                segments.push_back({{line[p - 1].x * u + left, line[p - 1].y * u + y0},
                                    {line[p].x * u + left, line[p].y * u + y0}});
            }
        }
    }

    // A pixel further than h + 0.5 from every stroke has no coverage, so each
    // segment only needs the distances of the pixels within that reach.
    const float reach = h + 0.5f;
    std::vector<float> nearest(static_cast<std::size_t>(size) * size, INFINITY);
    const auto first_centre = [&](float edge) {
        return std::clamp(static_cast<int>(std::ceil(edge - 0.5f)), 0, size);
    };
    const auto last_centre = [&](float edge) {
        return std::clamp(static_cast<int>(std::floor(edge - 0.5f)), -1, size - 1);
    };
    for (const auto& segment : segments) {
        const int c0 = first_centre(std::min(segment.a.x, segment.b.x) - reach);
        const int c1 = last_centre(std::max(segment.a.x, segment.b.x) + reach);
        const int r0 = first_centre(std::min(segment.a.y, segment.b.y) - reach);
        const int r1 = last_centre(std::max(segment.a.y, segment.b.y) + reach);
        for (int r = r0; r <= r1; ++r) {
            const float cy = static_cast<float>(r) + 0.5f;
            float* row = nearest.data() + static_cast<std::size_t>(r) * size;
            for (int c = c0; c <= c1; ++c) {
                const float cx = static_cast<float>(c) + 0.5f;
                row[c] = std::min(row[c], distance_to_segment(cx, cy, segment));
            }
        }
    }

    const float radius = n / 2.f - 0.25f;
    auto* out = image.pixels.data();
    for (int r = 0; r < size; ++r) {
        const float cy = static_cast<float>(r) + 0.5f;
        for (int c = 0; c < size; ++c) {
            const float cx = static_cast<float>(c) + 0.5f;
            const float e = nearest[static_cast<std::size_t>(r) * size + c];
            const float coverage = std::clamp(h + 0.5f - e, 0.f, 1.f);
            for (std::size_t channel = 0; channel < 3; ++channel)
                *out++ = to_byte(((1.f - kRed[channel]) * coverage + kRed[channel]) * 255.f);
            const float dx = cx - n / 2.f;
            const float dy = cy - n / 2.f;
            const float edge = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.f, 1.f);
            *out++ = to_byte(edge * 255.f);
        }
    }
    return image;
}

void notify_badge(platform::App& app, ShellState& state, std::string_view label,
                  const std::optional<std::string>& title, std::optional<std::uint64_t> count) {
    if (!passes_caller_check(label)) return;
    std::uint32_t next = 0;
    if (count)
        next = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, kBadgeMax));
    else if (title)
        next = badge_count_from_title(*title);
    // Applied after the command has answered; a loop that has ended drops it.
    (void)app.loop().post([&app, &state, next] { apply_badge(app, state, next); });
}

void apply_badge(platform::App& app, ShellState& state, std::uint32_t count) {
    const std::uint32_t previous = state.badge_count.exchange(count);
    const std::string& product = app.config().product_name;

    if (app.tray().exists("main"))
        (void)app.tray().set_tooltip("main", badge_tooltip(process_language(), product, count));

    auto main = app.windows().get("main");
    if (!main) return;

    if (count == 0) {
        (void)app.badge().set_overlay(platform::RgbaImage{});
    } else {
        auto scale = main->scale_factor();
        const int size =
            badge_size(scale.has_value() ? std::optional(scale.value()) : std::nullopt);
        (void)app.badge().set_overlay(draw_badge(count, size));
    }
    (void)app.badge().set_count(count);

    // A window whose focus cannot be told is treated as in front: no flashing.
    if (count > previous) {
        auto focused = main->is_focused();
        if (focused.has_value() && !focused.value()) (void)main->request_attention();
    }
}

}  // namespace velmorin
