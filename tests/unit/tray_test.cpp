// The tray icon built by the life-cycle setup step, its menu texts, and the
// left click that brings the main window back.
#include "tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_builder.h"
#include "lib.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

// menu_mnemonic_text turns the ampersand access-key marker into an underscore and collapses a
// doubled ampersand into one. It doubles a literal underscore so it is not read as a marker, and
// keeps a trailing ampersand as is, since no letter follows it.
TEST(Tray, MnemonicMarkersBecomeTheDesktopMenus) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"plain text", "Open Velmorin", "Open Velmorin"},
        {"access key", "&Exit", "_Exit"},
        {"access key inside", "E&xit", "E_xit"},
        {"literal ampersand", "Tom && Jerry", "Tom & Jerry"},
        {"literal underscore", "snake_case", "snake__case"},
        {"both", "&Save_As", "_Save__As"},
        {"trailing ampersand", "A&", "A&"},
        {"non-ASCII after the marker", "&Выход", "_Выход"},
        {"empty", "", ""},
    };
    // Each case name is streamed into the failure message, so a mismatch shows which rule failed.
    for (const auto& c : cases) EXPECT_EQ(menu_mnemonic_text(c.text), c.expected) << c.name;
}

// The shell registered and built as the program does.
struct Built : ::testing::Test {
    // register_shell must add the shell's setup steps to the builder before platform.build runs
    // them, the tray step among them. app is only valid after a successful build.
    void SetUp() override {
        register_shell(builder, platform, shell, build_config());
        ASSERT_TRUE(platform.build(build_config(), builder).has_value());
        app = platform.app();
    }

    // Members are built in declaration order and destroyed in reverse, so platform outlives shell
    // and builder.
    fake::FakePlatform platform{build_config()};
    Shell shell;
    AppBuilder builder;
    fake::FakeApp* app = nullptr;
};

// The entry with an empty id and empty text separates the first two items from quit.
TEST_F(Built, TheSetupBuildsOneIconWithTheFourEntries) {
    ASSERT_EQ(app->fake_tray.icons.size(), 1u);
    ASSERT_TRUE(app->fake_tray.exists("main"));
    const auto& icon = app->fake_tray.icons["main"];
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Velmorin");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& item : icon.menu) entries.emplace_back(item.id, item.text);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"show_main", "Open Velmorin"},
        {"check_updates", "Check for Updates…"},
        {"", ""},
        {"quit", "Exit"},
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(Built, ALeftClickShowsTheHiddenMainWindow) {
    builder.ready(*app);
    auto main = app->fake_windows.fake("main");
    ASSERT_NE(main, nullptr);
    // Closed to the tray: window and web view hidden.
    platform.fire_window_event("main", platform::WindowEventKind::CloseRequested);
    ASSERT_FALSE(main->visible);
    // The journal is cleared after the close so that the later match can only come from the
    // activate handler.
    app->journal.clear();
    ASSERT_TRUE(static_cast<bool>(app->fake_tray.on_activate));
    // The handler gets the icon id; main is the id the setup step gives its only icon.
    app->fake_tray.on_activate("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->fake_web_view().visible);
    EXPECT_FALSE(app->journal.matching("window main show").empty());
}

// build_tray is called directly, without the platform, so the fake tray's fail_create message must
// come back unchanged as the step's error.
TEST(TrayBuild, AFailedIconIsTheSetupStepsError) {
    fake::FakeApp app{build_config()};
    ShellState state;
    app.fake_tray.fail_create = "the tray icon could not be created";
    auto built = build_tray(app, state);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message, "the tray icon could not be created");
}

}  // namespace
}  // namespace velmorin
