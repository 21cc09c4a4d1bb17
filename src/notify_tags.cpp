/*
 * Implements the shared caller and id checks and the test for a notification's thread.
 */
#include "notify_tags.h"

namespace velmorin {

namespace {

constexpr std::size_t kTokenMax = 100;

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
}

}  // namespace

bool passes_caller_check(std::string_view label) {
    return label == "main";
}

bool satisfies_token_rule(std::string_view text) {
    if (text.empty() || text.size() > kTokenMax) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

bool is_thread_member(std::string_view id, std::string_view tag) {
    if (id == tag) return true;
    // With tag "chat.7", ids "chat.7" and "chat.7.12" are members but "chat.70" is not; the size
    // test keeps the index in range.
    return id.size() > tag.size() && id.starts_with(tag) && id[tag.size()] == '.';
}

}  // namespace velmorin
