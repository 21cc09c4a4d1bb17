// The unread badge: the count read from titles, the tooltip, the overlay's
// size and pixels, and how a count is applied to the tray and main window.
#include "badge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app_builder.h"
#include "lib.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

TEST(Badge, CountFromTitle) {
    struct Case {
        const char* name;
        std::string title;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"count then space and name", "(3) Chat", 3},
        {"two digits", "(42) Inbox", 42},
        {"letter right after", "(3)x", 0},
        {"nothing after", "(3)", 0},
        {"empty parentheses", "() a", 0},
        {"minus sign", "(-3) a", 0},
        {"plus sign", "(+3) a", 0},
        {"not at the very start", " (3) a", 0},
        {"no closing parenthesis", "(3 a", 0},
        {"ten digits", "(1234567890) a", 0},
        {"nine digits held at the cap", "(123456789) a", 9999},
        {"five digits held at the cap", "(12345) a", 9999},
        {"cap itself", "(9999) a", 9999},
        {"zero", "(0) a", 0},
        {"leading zeros", "(007) a", 7},
        {"full-width digit", "(\xEF\xBC\x93) a", 0},
        {"no-break space",
         "(3)\xC2\xA0"
         "a",
         3},
        {"tab", "(3)\ta", 3},
        {"line separator alone", "(3)\xE2\x80\xA8", 3},
        {"ideographic space",
         "(3)\xE3\x80\x80"
         "a",
         3},
        {"zero-width space is not white space",
         "(3)\xE2\x80\x8B"
         "a",
         0},
        {"truncated multi-byte sequence", "(3)\xC2", 0},
        {"overlong encoding of a space",
         "(3)\xC0\xA0"
         "a",
         0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(badge_count_from_title(c.title), c.expected) << c.name;
}

TEST(Badge, TooltipChoosesOneOrManyAndFillsNameThenCount) {
    struct Case {
        std::uint32_t count;
        const char* language;
        std::string expected;
    };
    const Case cases[] = {
        {0, "en", "Velmorin"},
        {0, "ru", "Velmorin"},
        {1, "en", "Velmorin — 1 unread"},
        {1, "ru", "Velmorin — 1 непрочитанное"},
        {21, "ru", "Velmorin — 21 непрочитанное"},
        {101, "ru", "Velmorin — 101 непрочитанное"},
        {11, "ru", "Velmorin — 11 непрочитанных"},
        {111, "ru", "Velmorin — 111 непрочитанных"},
        {5, "ru", "Velmorin — 5 непрочитанных"},
        {12, "ru", "Velmorin — 12 непрочитанных"},
        {9999, "en", "Velmorin — 9999 unread"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badge_tooltip(c.language, "Velmorin", c.count), c.expected)
            << c.count << " " << c.language;
    // A product name holding "{count}" is not filled a second time.
    EXPECT_EQ(badge_tooltip("en", "{count}", 2), "{count} — 2 unread");
}

TEST(Badge, SizeFollowsTheScaleFactor) {
    struct Case {
        std::optional<double> scale;
        int expected;
    };
    const Case cases[] = {
        {1.0, 16},          {1.5, 24}, {4.0, 64},  {5.0, 64},
        {std::nullopt, 16}, {0.5, 16}, {1.25, 20}, {1.03125, 17},  // 16.5 rounds away from zero
        {1.09375, 18},                                             // 17.5 as well
        {NAN, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badge_size(c.scale), c.expected) << (c.scale ? *c.scale : -1.0);
}

// An independent rendering of single pixels from the drawing rules, with only
// the figures the tests draw.
struct P {
    float x, y;
};
const std::vector<std::vector<P>> kSeven = {{{0, 0}, {4, 0}, {1.4f, 6}}};
const std::vector<std::vector<P>> kNine = {{{0.4f, 5.6f},
                                            {1.2f, 6},
                                            {2.8f, 6},
                                            {3.9f, 4.8f},
                                            {3.9f, 1.2f},
                                            {2.8f, 0},
                                            {1.2f, 0},
                                            {0.1f, 1.1f},
                                            {0.1f, 2.1f},
                                            {1.2f, 3.2f},
                                            {2.8f, 3.2f},
                                            {3.9f, 2.1f}}};
const std::vector<std::vector<P>> kPlus = {{{2, 1.7f}, {2, 4.3f}}, {{0.7f, 3}, {3.3f, 3}}};

std::array<int, 4> expected_pixel(const std::vector<std::vector<std::vector<P>>>& figures, int n,
                                  int column, int row) {
    const float size = static_cast<float>(n);
    const float k = static_cast<float>(figures.size());
    const float u = size * (figures.size() == 1 ? 0.092f : 0.07f);
    const float h = std::max(0.55f * u, 0.6f);
    const float a = 4 * u + 0.7f * u;
    const float x0 = (0.7f * u - k * a + size) / 2;
    const float y0 = (size - 6 * u) / 2;
    const float px = column + 0.5f;
    const float py = row + 0.5f;
    float e = INFINITY;
    for (std::size_t t = 0; t < figures.size(); ++t) {
        for (const auto& line : figures[t]) {
            for (std::size_t i = 0; i + 1 < line.size(); ++i) {
                const float ax = line[i].x * u + x0 + t * a, ay = line[i].y * u + y0;
                const float bx = line[i + 1].x * u + x0 + t * a, by = line[i + 1].y * u + y0;
                const float dx = bx - ax, dy = by - ay;
                const float len2 = std::max(dx * dx + dy * dy, 1.1920929e-7f);
                const float s = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.f, 1.f);
                e = std::min(e, std::hypot(px - (ax + s * dx), py - (ay + s * dy)));
            }
        }
    }
    const float f = std::clamp(h + 0.5f - e, 0.f, 1.f);
    const float red[3] = {0.8980392f, 0.22352941f, 0.20784314f};
    std::array<int, 4> rgba{};
    for (int ch = 0; ch < 3; ++ch)
        rgba[ch] =
            std::clamp(static_cast<int>(std::lround(((1 - red[ch]) * f + red[ch]) * 255)), 0, 255);
    const float d = std::hypot(px - size / 2, py - size / 2);
    rgba[3] =
        static_cast<int>(std::lround(std::clamp(size / 2 - 0.25f - d + 0.5f, 0.f, 1.f) * 255));
    return rgba;
}

std::array<int, 4> pixel_of(const platform::RgbaImage& image, int column, int row) {
    const auto at = (static_cast<std::size_t>(row) * image.size + column) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(Badge, OverlayPixelsFollowTheDrawingRules) {
    struct Case {
        const char* name;
        std::uint32_t count;
        int size;
        std::vector<std::vector<std::vector<P>>> figures;
        std::vector<std::pair<int, int>> positions;
    };
    // Centre, corners, rim, and pixels on and beside strokes.
    const Case cases[] = {
        {"seven at 16",
         7,
         16,
         {kSeven},
         {{8, 8}, {0, 0}, {15, 15}, {8, 3}, {6, 10}, {0, 8}, {2, 2}}},
        {"seven at 24", 7, 24, {kSeven}, {{12, 12}, {0, 23}, {12, 5}, {10, 16}, {3, 12}}},
        {"nine plus at 16", 10, 16, {kNine, kPlus}, {{8, 8}, {15, 0}, {4, 4}, {11, 8}, {3, 9}}},
        {"nine plus at 64",
         10,
         64,
         {kNine, kPlus},
         {{32, 32}, {0, 0}, {44, 32}, {17, 20}, {63, 32}}},
    };
    for (const auto& c : cases) {
        const auto image = draw_badge(c.count, c.size);
        ASSERT_EQ(image.size, c.size) << c.name;
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(c.size * c.size * 4)) << c.name;
        for (auto [column, row] : c.positions)
            EXPECT_EQ(pixel_of(image, column, row), expected_pixel(c.figures, c.size, column, row))
                << c.name << " at " << column << "," << row;
    }
}

TEST(Badge, OverlayLooksAsDrawn) {
    const auto seven = draw_badge(7, 16);
    // Outside the disk: transparent. On the top bar of the 7: white, opaque.
    EXPECT_EQ(pixel_of(seven, 0, 0)[3], 0);
    EXPECT_EQ(pixel_of(seven, 8, 3), (std::array<int, 4>{255, 255, 255, 255}));
    // Left of the figure, inside the disk: the badge red.
    EXPECT_EQ(pixel_of(seven, 2, 8), (std::array<int, 4>{229, 57, 53, 255}));
    // Every count from 10 on shows the same "9+".
    EXPECT_EQ(draw_badge(10, 24).pixels, draw_badge(9999, 24).pixels);
    EXPECT_NE(draw_badge(9, 24).pixels, draw_badge(10, 24).pixels);
    EXPECT_EQ(draw_badge(0, 16).size, 0);
}

// A main window and the tray icon on the in-memory backend, with the badge
// bodies called as the dispatcher calls them.
struct Badged : ::testing::Test {
    void SetUp() override {
        platform::WindowSpec props;
        props.label = "main";
        main = std::static_pointer_cast<fake::FakeWindow>(app.fake_windows.create(props).value());
        ASSERT_TRUE(app.fake_tray.create(platform::TraySpec{"main", "Velmorin", {}}).has_value());
        app.journal.clear();
    }

    void send(std::optional<std::uint64_t> count, std::string label = "main") {
        notify_badge(app, state, label, std::nullopt, count);
        app.event_loop.drain();
    }

    std::vector<std::string> attention() const {
        return app.journal.matching("window main attention");
    }

    fake::FakeApp app{build_config()};
    ShellState state;
    std::shared_ptr<fake::FakeWindow> main;
};

TEST_F(Badged, AppliesTooltipOverlayAndLauncherCountAfterTheCommand) {
    notify_badge(app, state, "main", std::string("(3) Chat"), std::nullopt);
    // Nothing happens before the posted step runs.
    EXPECT_TRUE(app.journal.entries().empty());
    app.event_loop.drain();
    EXPECT_EQ(state.badge_count.load(), 3u);
    EXPECT_EQ(app.fake_tray.icons["main"].tooltip, "Velmorin — 3 unread");
    ASSERT_TRUE(app.badge_target.overlay.has_value());
    EXPECT_EQ(app.badge_target.overlay->pixels, draw_badge(3, 16).pixels);
    EXPECT_EQ(app.badge_target.count, 3u);
}

TEST_F(Badged, CountWinsOverTitleAndIsHeldAtTheCap) {
    notify_badge(app, state, "main", std::string("(5) a"), std::uint64_t{123456789012});
    app.event_loop.drain();
    EXPECT_EQ(state.badge_count.load(), 9999u);
    notify_badge(app, state, "main", std::nullopt, std::nullopt);
    app.event_loop.drain();
    EXPECT_EQ(state.badge_count.load(), 0u);
}

TEST_F(Badged, OverlayFollowsTheWindowScale) {
    main->scale = 1.5;
    send(12);
    ASSERT_TRUE(app.badge_target.overlay.has_value());
    EXPECT_EQ(app.badge_target.overlay->size, 24);
    EXPECT_EQ(app.badge_target.overlay->pixels, draw_badge(10, 24).pixels);
}

TEST_F(Badged, ZeroRemovesTheOverlayAndRestoresTheTooltip) {
    send(4);
    app.journal.clear();
    send(0);
    EXPECT_FALSE(app.badge_target.overlay.has_value());
    const std::vector<std::string> expected = {"tray tooltip Velmorin", "badge overlay 0",
                                               "badge count 0"};
    EXPECT_EQ(app.journal.entries(), expected);
    // A title without a well-formed count is 0 too.
    send(4);
    notify_badge(app, state, "main", std::string("(4)Chat"), std::nullopt);
    app.event_loop.drain();
    EXPECT_FALSE(app.badge_target.overlay.has_value());
}

TEST_F(Badged, AttentionOnlyOnARiseWhileInTheBackground) {
    struct Case {
        const char* name;
        std::uint32_t from;
        std::uint32_t to;
        bool focused;
        bool focus_query_fails;
        bool attention;
    };
    const Case cases[] = {
        {"rise while unfocused", 2, 3, false, false, true},
        {"rise from zero while unfocused", 0, 1, false, false, true},
        {"rise while focused", 2, 3, true, false, false},
        {"fall while unfocused", 3, 2, false, false, false},
        {"same count while unfocused", 3, 3, false, false, false},
        {"rise with a failing focus query", 2, 3, false, true, false},
    };
    for (const auto& c : cases) {
        main->fail_queries = false;
        send(c.from);
        main->focused = c.focused;
        main->fail_queries = c.focus_query_fails;
        app.journal.clear();
        send(c.to);
        EXPECT_EQ(attention().size(), c.attention ? 1u : 0u) << c.name;
        EXPECT_EQ(app.badge_target.count, c.to) << c.name;
    }
}

TEST_F(Badged, ACallFromAnotherWebViewChangesNothing) {
    send(5);
    app.journal.clear();
    for (const char* label : {"call-1", "view-2", "mainx", ""}) {
        notify_badge(app, state, label, std::string("(7) a"), std::uint64_t{7});
        EXPECT_EQ(app.event_loop.pending(), 0u) << label;
    }
    app.event_loop.drain();
    EXPECT_TRUE(app.journal.entries().empty());
    EXPECT_EQ(state.badge_count.load(), 5u);
}

TEST_F(Badged, NoTrayIconSkipsOnlyTheTooltip) {
    app.fake_tray.icons.clear();
    main->focused = false;
    send(2);
    const std::vector<std::string> expected = {"badge overlay 16", "badge count 2",
                                               "window main attention"};
    EXPECT_EQ(app.journal.entries(), expected);
}

TEST_F(Badged, NoMainWindowKeepsTheCountAndTooltipOnly) {
    app.fake_windows.forget("main");
    send(2);
    const std::vector<std::string> expected = {"tray tooltip Velmorin — 2 unread"};
    EXPECT_EQ(app.journal.entries(), expected);
    EXPECT_EQ(state.badge_count.load(), 2u);
}

TEST(BadgeCommand, ThePageCommandReachesTheBadge) {
    fake::FakePlatform platform{build_config()};
    Shell shell;
    AppBuilder builder;
    register_shell(builder, platform, shell, build_config());
    ASSERT_TRUE(platform.build(build_config(), builder).has_value());
    builder.ready(*platform.app());
    auto reply = platform.invoke("notify_badge", R"({"title":"(12) Chat"})", "main",
                                 *build_config().app_url);
    EXPECT_EQ(reply->outcome(), "ok:null");
    platform.app()->event_loop.drain();
    EXPECT_EQ(shell.state.badge_count.load(), 12u);
    EXPECT_EQ(platform.app()->fake_tray.icons["main"].tooltip, "Velmorin — 12 unread");
    EXPECT_EQ(platform.app()->badge_target.count, 12u);
}

}  // namespace
}  // namespace velmorin
