#include "download_names.h"

namespace velmorin {

namespace {

// One UTF-8 sequence at the start of `text`: its code point and length, or a
// length of 0 for a byte that starts no valid sequence (overlong forms and
// surrogates included).
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

Decoded decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

// Characters that must not reach a file name: they are invisible, end a C
// string, or reorder the text so that the name shows another extension.
bool is_unwanted(char32_t code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x200E ||
           code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The last path component that is not empty, so "dir/" names "dir".
std::string_view last_component(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    return path.substr(start, end - start);
}

std::string without_unwanted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Decoded d = decode_utf8(text);
        if (d.length == 0) {
            out += '_';
            text.remove_prefix(1);
            continue;
        }
        if (!is_unwanted(d.code)) out.append(text.substr(0, d.length));
        text.remove_prefix(d.length);
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto edge = [](char c) { return c == '.' || c == ' '; };
    while (!text.empty() && edge(text.front())) text.remove_prefix(1);
    while (!text.empty() && edge(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const Decoded d = decode_utf8(text.substr(end));
        const std::size_t step = d.length == 0 ? 1 : d.length;
        if (end + step > max_bytes) break;
        end += step;
    }
    return text.substr(0, end);
}

NameParts split_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
        name.size() - dot > kExtensionMax || name.find(' ', dot) != std::string_view::npos)
        return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string clean_download_name(std::string_view suggested) {
    const std::string kept = without_unwanted(last_component(suggested));
    const std::string_view name = trimmed(kept);
    if (name.empty()) return std::string(kDownloadFallbackName);
    return download_candidate(name, 0);
}

std::string download_candidate(std::string_view name, std::uint32_t n) {
    const NameParts parts = split_extension(name);
    const std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
    // The extension and number always fit: both are far below the limit.
    const std::size_t room = kFileNameMax - parts.extension.size() - number.size();
    std::string out(utf8_prefix(parts.stem, room));
    out += number;
    out += parts.extension;
    return out;
}

std::string partial_download_template(std::string_view name) {
    constexpr std::string_view unique = ".XXXXXX";
    const std::size_t room =
        kFileNameMax - kPartialReserve - 1 - unique.size() - kPartialSuffix.size();
    std::string out = ".";
    out += utf8_prefix(name, room);
    out += unique;
    out += kPartialSuffix;
    return out;
}

}  // namespace velmorin
