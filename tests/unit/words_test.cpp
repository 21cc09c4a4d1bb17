/*
 * Checks the shell's text table and the helpers around it: the table's keys and their order, the
 * exact Russian and English texts, lookup by language code, the choice of language from a locale
 * name, placeholder filling, and the one-or-many key choice for counts. word_table supplies the
 * entries that word_in searches by key, and fill then substitutes values into the text it finds.
 * The environment tests run inside a fixture that saves and clears LC_ALL, LC_MESSAGES and LANG
 * first and restores them afterwards, so their outcome does not depend on the shell that runs
 * them.
 */
#include "words.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/locale.h"

namespace {

using velmorin::fill;
using velmorin::language_for_locale;
using velmorin::unread_key;
using velmorin::word_in;
using velmorin::word_table;

// Every key the table must hold, in the order it must hold them; the first test compares position
// by position, so adding, removing or moving an entry in the table needs the same change here.
constexpr std::array<std::string_view, 100> expected_keys = {
    "about",
    "about.comments",
    "updates",
    "services",
    "hide",
    "hideOthers",
    "showAll",
    "quit",
    "file",
    "exit",
    "tray.open",
    "edit",
    "undo",
    "redo",
    "cut",
    "copy",
    "paste",
    "selectAll",
    "pastePlain",
    "spelling",
    "spelling.show",
    "spelling.check",
    "spelling.typing",
    "spelling.grammar",
    "spelling.correct",
    "substitutions",
    "substitutions.show",
    "substitutions.smartCopy",
    "substitutions.quotes",
    "substitutions.dashes",
    "substitutions.text",
    "view",
    "reload",
    "home",
    "back",
    "forward",
    "zoom.actual",
    "zoom.in",
    "zoom.out",
    "fullscreen",
    "window",
    "minimize",
    "zoom",
    "closeWindow",
    "bringAllToFront",
    "leave.title",
    "leave.text",
    "leave.yes",
    "leave.no",
    "quit.title",
    "quit.text",
    "quit.yes",
    "quit.no",
    "quit.claude.title",
    "quit.claude.text",
    "claude.tools",
    "claude.tools.title",
    "claude.tools.text",
    "claude.tools.yes",
    "claude.tools.no",
    "claude.folder.title",
    "claude.bypass.title",
    "claude.bypass.text",
    "updates.title",
    "updates.none",
    "updates.failed",
    "updates.checking",
    "updates.downloading",
    "updates.relaunch",
    "updates.button",
    "updates.buttonShort",
    "updates.installPassword",
    "updates.ready",
    "updates.readyNow",
    "updates.relaunchNow",
    "updates.readyPassword",
    "updates.installNow",
    "updates.later",
    "updates.afterCall",
    "updates.move",
    "updates.installFailed",
    "updates.readyAdmin",
    "updates.byHand",
    "updates.download",
    "help",
    "logs",
    "download.done",
    "download.reveal",
    "download.saved",
    "unread.one",
    "unread.many",
    "call.window",
    "find.placeholder",
    "find.next",
    "find.previous",
    "find.none",
    "find.one",
    "find.many",
    "download.failed",
    "download.failedText",
};

TEST(WordsTable, HoldsTheNinetyTwoKeysInOrderThenTheLinuxPanelKeys) {
    const auto table = word_table();
    // The sizes are checked first and fatally, so the loop below never indexes past the end of
    // either sequence.
    ASSERT_EQ(table.size(), expected_keys.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].key, expected_keys[i]) << "at position " << i;
}

TEST(WordsTable, HasUniqueKeysAndBothTextsForEveryEntry) {
    std::set<std::string_view> seen;
    // A repeated key shows up as insert returning false; each entry must also carry both a
    // non-empty Russian and a non-empty English text.
    for (const auto& entry : word_table()) {
        EXPECT_TRUE(seen.insert(entry.key).second) << "duplicate key " << entry.key;
        EXPECT_FALSE(entry.ru.empty()) << entry.key;
        EXPECT_FALSE(entry.en.empty()) << entry.key;
    }
}

// One key with its expected Russian and English text, compared exactly, including typographic
// apostrophes, dashes, ellipses and placeholders such as {name}.
struct TextCase {
    std::string_view key;
    std::string_view ru;
    std::string_view en;
};

TEST(WordsTable, GivesTheExactTextsOfEveryKeyTheShellLooksUp) {
    // Placeholders in braces stay in the stored texts for fill to replace later; unread.one and
    // unread.many differ only in Russian, where the noun form follows the count.
    const TextCase cases[] = {
        {"tray.open", "Открыть {name}", "Open {name}"},
        {"updates", "Проверить обновления…", "Check for Updates…"},
        {"exit", "Выход", "Exit"},
        {"unread.one", "{name} — {count} непрочитанное", "{name} — {count} unread"},
        {"unread.many", "{name} — {count} непрочитанных", "{name} — {count} unread"},
        {"call.window", "Звонок — {name}", "Call — {name}"},
        {"quit.title", "Вы в звонке. Выйти?", "You’re in a call. Quit?"},
        {"quit.text", "Звонок для вас закончится.", "You will leave the call."},
        {"quit.yes", "Выйти", "Quit"},
        {"quit.no", "Отмена", "Cancel"},
        {"updates.title", "Обновления Velmorin", "Velmorin Updates"},
        {"updates.none", "У вас последняя версия Velmorin ({current}).",
         "You have the latest version of Velmorin ({current})."},
        {"updates.failed", "Не удалось проверить обновления. Проверьте подключение к интернету.",
         "Couldn’t check for updates. Check your internet connection."},
        {"updates.checking", "Обновления уже проверяются…", "Already checking for updates…"},
        {"updates.downloading", "Загружается обновление…", "Downloading Update…"},
        {"updates.readyNow",
         "Версия {version} загружена. Перезапустить Velmorin, чтобы установить её?",
         "Version {version} is downloaded. Relaunch Velmorin to install it?"},
        {"updates.relaunchNow", "Перезапустить", "Relaunch"},
        {"updates.later", "Позже", "Later"},
        {"updates.afterCall", "Перезапустить Velmorin можно после звонка.",
         "You can relaunch Velmorin after the call."},
        {"updates.installFailed", "Не удалось установить обновление.",
         "Couldn’t install the update."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(word_in("ru", c.key), c.ru) << c.key;
        EXPECT_EQ(word_in("en", c.key), c.en) << c.key;
    }
}

TEST(WordsTable, MarksTheAccessLetterOfEachTopMenu) {
    // The leading ampersand marks the menu's access letter and is part of the stored text in both
    // languages.
    const TextCase cases[] = {
        {"file", "&Файл", "&File"},       {"edit", "&Правка", "&Edit"},
        {"view", "&Вид", "&View"},        {"window", "&Окно", "&Window"},
        {"help", "&Справка", "&Help"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(word_in("ru", c.key), c.ru) << c.key;
        EXPECT_EQ(word_in("en", c.key), c.en) << c.key;
    }
}

TEST(WordLookup, SelectsRussianOnlyForTheExactCodeRu) {
    EXPECT_EQ(word_in("ru", "exit"), "Выход");
    // Any code other than exactly lower-case ru falls back to English, including upper case, a
    // region suffix, a one-letter prefix, the empty code and a related language.
    for (std::string_view other : {"en", "RU", "ru-RU", "r", "", "uk"})
        EXPECT_EQ(word_in(other, "exit"), "Exit") << "language '" << other << "'";
}

TEST(WordLookup, ReturnsAnUnknownOrCaseDifferentKeyUnchanged) {
    for (std::string_view language : {"ru", "en"}) {
        for (std::string_view key : {"no.such.key", "Updates.title", "EXIT", "updates.", ""}) {
            const auto text = word_in(language, key);
            // Both languages hand back the key itself for a key that is absent, differs only in
            // case, ends in a dot or is empty, so a missing entry shows its key rather than
            // nothing.
            EXPECT_EQ(text, key) << language;
            // The caller's own characters come back, not a copy.
            EXPECT_EQ(text.data(), key.data()) << key;
        }
    }
}

struct LocaleCase {
    const char* name;
    // An empty optional stands for no locale being set at all, which is a separate case from an
    // empty name.
    std::optional<std::string_view> locale;
    std::string_view language;
};

TEST(LanguageForLocale, FollowsTheLocaleRule) {
    // The cases expect ru only when the name starts with the ASCII letters r and u in either case
    // and the bytes after them are well-formed UTF-8; a non-ASCII first or second letter,
    // malformed bytes after the prefix, other languages, C, POSIX, an empty name and no locale all
    // give en.
    const LocaleCase cases[] = {
        {"russian with region and codeset", "ru_RU.UTF-8", "ru"},
        {"upper-case language", "RU-ru", "ru"},
        {"mixed case", "rU_ru", "ru"},
        {"russian in another region", "ru-UA", "ru"},
        {"bare language", "ru", "ru"},
        {"russian followed by a combining mark", "ru\xCC\x81", "ru"},
        {"ukrainian", "uk_UA", "en"},
        {"belarusian", "be_BY", "en"},
        {"kazakh", "kk-KZ", "en"},
        {"english", "en_US.UTF-8", "en"},
        {"c locale", "C", "en"},
        {"posix locale", "POSIX", "en"},
        {"empty name", "", "en"},
        {"single byte", "r", "en"},
        {"no locale at all", std::nullopt, "en"},
        {"cyrillic first character", "ру_RU", "en"},
        {"non-ascii letter that folds to r elsewhere", "\xC5\x95u_RU", "en"},
        {"r followed by a two-byte character", "r\xD1\x83", "en"},
        {"russian prefix followed by a stray continuation byte", "ru\x83", "en"},
        {"invalid byte after a russian prefix", "ru_RU.\xFF", "en"},
        {"truncated sequence after a russian prefix", "ru\xD1", "en"},
        {"overlong encoding after a russian prefix", "ru\xC0\xAF", "en"},
        {"encoded surrogate after a russian prefix", "ru\xED\xA0\x80", "en"},
        {"lone continuation byte", "\x80ru", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(language_for_locale(c.locale), c.language) << c.name;
}

TEST(Fill, ReplacesTheCurrentVersionInTheNoUpdateMessage) {
    EXPECT_EQ(fill(word_in("en", "updates.none"), {{"{current}", "1.4.2"}}),
              "You have the latest version of Velmorin (1.4.2).");
}

TEST(Fill, ReplacesEveryOccurrenceAndLeavesUnknownPlaceholders) {
    // Every occurrence of a placeholder is replaced; a pair whose placeholder never appears
    // changes nothing, and an unclosed brace is not a placeholder.
    EXPECT_EQ(fill("{name}, {name}!", {{"{name}", "Velmorin"}}), "Velmorin, Velmorin!");
    EXPECT_EQ(fill("Open {name}", {{"{count}", "3"}}), "Open {name}");
    EXPECT_EQ(fill("{name", {{"{name}", "Velmorin"}}), "{name");
}

TEST(Fill, NeverRescansAnInsertedValue) {
    // Trace: {name} becomes A{count} and {count} becomes 7, but the {count} that arrived inside
    // the first value stays literal because only the original text is searched for placeholders.
    EXPECT_EQ(fill(word_in("en", "unread.many"), {{"{name}", "A{count}"}, {"{count}", "7"}}),
              "A{count} — 7 unread");
    // A value that contains its own placeholder is inserted once and not expanded again.
    EXPECT_EQ(fill("{name}", {{"{name}", "{name}{name}"}}), "{name}{name}");
    // Two values that meet must not form a placeholder together either.
    EXPECT_EQ(fill("{a}{b}", {{"{a}", "{na"}, {"{b}", "me}"}, {"{name}", "x"}}), "{name}");
}

TEST(Fill, FillsTheRussianTooltipForOneUnreadMessage) {
    // unread_key(21) picks unread.one because 21 ends in 1 but not in 11, so the Russian singular
    // form is used even for twenty-one.
    EXPECT_EQ(fill(word_in("ru", unread_key(21)), {{"{name}", "Velmorin"}, {"{count}", "21"}}),
              "Velmorin — 21 непрочитанное");
}

TEST(UnreadKey, ChoosesOneOrManyByTheLastDigits) {
    const struct {
        std::uint64_t count;
        std::string_view key;
    } cases[] = {
        {1, "unread.one"},   {21, "unread.one"},   {101, "unread.one"},  {11, "unread.many"},
        {111, "unread.many"}, {2, "unread.many"},  {5, "unread.many"},   {12, "unread.many"},
        {0, "unread.many"},  {1001, "unread.one"}, {1011, "unread.many"},
    };
    // The rule shown: a count ending in 1 but not in 11 takes unread.one, and every other count,
    // zero included, takes unread.many; 1011 ends in 11 and so is many, while 1001 is one.
    for (const auto& c : cases) EXPECT_EQ(unread_key(c.count), c.key) << c.count;
}

TEST(FindMatchesKey, SaysNoneForZeroAndFollowsTheOneOrManyRule) {
    // Zero gets its own key; from one upward the same last-digits rule as unread_key applies, so
    // 21 is one and 11 is many.
    EXPECT_EQ(velmorin::find_matches_key(0), "find.none");
    EXPECT_EQ(velmorin::find_matches_key(1), "find.one");
    EXPECT_EQ(velmorin::find_matches_key(21), "find.one");
    EXPECT_EQ(velmorin::find_matches_key(11), "find.many");
    EXPECT_EQ(velmorin::find_matches_key(3), "find.many");
}

// Saves the three locale variables and puts them back, so a case can set
// exactly the ones it needs.
class UserLocaleName : public ::testing::Test {
protected:
    // The order matches the lookup precedence the tests below expect, and m_saved is indexed in
    // step with this array.
    static constexpr std::array<const char*, 3> variables = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (std::size_t i = 0; i < variables.size(); ++i) {
            const char* value = std::getenv(variables[i]);
            // A variable that is set, even to an empty value, is saved so it can be restored
            // exactly.
            if (value != nullptr) m_saved[i] = value;
            // Every variable is cleared whether or not it was saved, so each case starts with none
            // of them set.
            unsetenv(variables[i]);
        }
    }

    void TearDown() override {
        for (std::size_t i = 0; i < variables.size(); ++i) {
            // A variable that was absent before the case is unset again, so whatever the case set
            // does not leak into later tests.
            if (m_saved[i])
                setenv(variables[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(variables[i]);
        }
    }

private:
    // An empty optional means the matching variable was not set when the case began.
    std::array<std::optional<std::string>, 3> m_saved;
};

TEST_F(UserLocaleName, IsAbsentWhenNoVariableIsSet) {
    EXPECT_EQ(velmorin::platform::user_locale_name(), std::nullopt);
}

TEST_F(UserLocaleName, IsAbsentWhenEveryVariableIsEmpty) {
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", "", 1);
    // Empty values count as unset, so the result is absent rather than an empty name.
    EXPECT_EQ(velmorin::platform::user_locale_name(), std::nullopt);
}

TEST_F(UserLocaleName, PrefersLcAllThenLcMessagesThenLang) {
    // Each setenv adds a higher-priority variable and the result switches to it: LANG alone, then
    // LC_MESSAGES over LANG, then LC_ALL over both.
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(velmorin::platform::user_locale_name(), "en_US.UTF-8");
    setenv("LC_MESSAGES", "ru_RU.UTF-8", 1);
    EXPECT_EQ(velmorin::platform::user_locale_name(), "ru_RU.UTF-8");
    setenv("LC_ALL", "uk_UA.UTF-8", 1);
    EXPECT_EQ(velmorin::platform::user_locale_name(), "uk_UA.UTF-8");
}

TEST_F(UserLocaleName, SkipsAnEmptyVariable) {
    // Empty higher-priority variables are passed over rather than returned as the answer.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", "ru_RU.UTF-8", 1);
    EXPECT_EQ(velmorin::platform::user_locale_name(), "ru_RU.UTF-8");
}

// The process language needs the same care: a case below changes LC_ALL.
class ProcessLanguage : public UserLocaleName {};

TEST_F(ProcessLanguage, StaysFixedOnceFirstUsed) {
    // Either language is accepted because the value may already have been fixed by an earlier use
    // in this process; word must agree with word_in for whichever language it is.
    const auto language = velmorin::process_language();
    ASSERT_TRUE(language == "ru" || language == "en") << language;
    EXPECT_EQ(velmorin::word("exit"), word_in(language, "exit"));
    // Unknown keys come back unchanged through word as well as through word_in.
    EXPECT_EQ(velmorin::word("no.such.key"), "no.such.key");

    // A locale change while running has no effect until the next start.
    setenv("LC_ALL", language == "ru" ? "en_US.UTF-8" : "ru_RU.UTF-8", 1);
    // The other language's locale was just set, yet process_language and word must still give the
    // result from their first use.
    EXPECT_EQ(velmorin::process_language(), language);
    EXPECT_EQ(velmorin::word("exit"), word_in(language, "exit"));
}

}  // namespace
