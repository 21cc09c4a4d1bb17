// The two-language table of every text the shell shows, and the process
// language chosen once from the user's locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmorin {

struct WordEntry {
    std::string_view key;
    std::string_view ru;
    std::string_view en;
};

// The whole table, in its fixed order.
std::span<const WordEntry> word_table();

// "ru" or "en" for a locale name; absent (the lookup failed) gives "en".
std::string_view language_for_locale(std::optional<std::string_view> locale_name);

// The text of a key in a language code; only exactly "ru" selects Russian.
// An unknown key is returned unchanged.
std::string_view word_in(std::string_view language, std::string_view key);

// The text of a key in the process language. The first call anywhere fixes
// the process language from the user's locale; later calls take no lock.
std::string_view word(std::string_view key);

// The process language, fixing it on first use.
std::string_view process_language();

// Replaces every occurrence of each placeholder (braces included), in the
// order given, by plain substring replacement without re-scanning.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// "unread.one" or "unread.many" for an unread count.
std::string_view unread_key(std::uint64_t count);

// "find.none", "find.one" or "find.many" for the find bar's match count.
std::string_view find_matches_key(std::uint64_t count);

}  // namespace velmorin
