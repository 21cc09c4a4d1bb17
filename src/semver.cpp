/*
 * Parses, prints and orders semantic versions. parse_semver splits off the build part at the first
 * '+', then the pre-release part at the first '-', and splits what is left into exactly three
 * numbers. Each part is checked by the helpers, and any helper message gets the whole input as a
 * prefix. compare_precedence orders two parsed versions by their three numbers and then by their
 * pre-release identifiers, leaving build metadata out.
 */
#include "semver.h"

#include <algorithm>
#include <charconv>

namespace velmorin {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" but rejects "07". Digits beyond the uint64 range make from_chars report out of
// range, which gives "too large".
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (!is_digits(part)) return make_error(std::string(what) + " is not a number");
    if (part.size() > 1 && part[0] == '0')
        return make_error(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
        return make_error(std::string(what) + " is too large");
    return value;
}

// Splits on every dot, so "rc..1", a leading dot or a trailing dot gives an empty identifier and
// fails. A wholly empty part fails the same way.
Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool numeric_rules,
                                                   std::string_view what) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id = part.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return make_error(std::string(what) + " has an empty identifier");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return make_error(std::string(what) + " has an invalid character");
        // Only the pre-release part gets the leading-zero rule, so a build identifier such as
        // "007" passes.
        if (numeric_rules && is_digits(id) && id.size() > 1 && id[0] == '0')
            return make_error(std::string(what) + " has a numeric identifier with a leading zero");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

// Numeric identifiers compare as numbers and rank below alphanumeric ones.
int compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // With no leading zeros, a longer digit string is the larger number: "9" against "10"
        // gives -1 without converting either.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // Mixed kinds: "1" against "alpha" gives -1.
    if (a_num != b_num) return a_num ? -1 : 1;
    // Alphanumeric identifiers compare in std::string byte order, so "Beta" ranks below "alpha".
    const int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::string SemVer::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + join(pre_release);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    const auto fail = [&](const std::string& why) -> Result<SemVer> {
        return make_error("invalid semantic version \"" + std::string(text) + "\": " + why);
    };
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // '+' is split off first so that a '-' inside the build part, as in "1.0.0+b-1", is not taken
    // as a pre-release marker.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }

    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < 3) {
        const std::size_t dot = core.find('.', start);
        parts[count++] = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
        if (count == 3) return fail("more than three numbers");
    }
    if (count != 3) return fail("expected major.minor.patch");

    SemVer v;
    static constexpr std::string_view names[3] = {"the major version", "the minor version",
                                                  "the patch version"};
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(parts[i], names[i]);
        if (!n.has_value()) return fail(n.error().message);
        *fields[i] = n.value();
    }
    // has_pre decides rather than pre.empty(), so "1.0.0-" is rejected as having an empty
    // identifier instead of being read as 1.0.0.
    if (has_pre) {
        auto ids = parse_identifiers(pre, true, "the pre-release part");
        if (!ids.has_value()) return fail(ids.error().message);
        v.pre_release = std::move(ids).value();
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false, "the build part");
        if (!ids.has_value()) return fail(ids.error().message);
        v.build = std::move(ids).value();
    }
    return v;
}

// Strips every leading 'v': "v1" gives "1" and "vvv" gives an empty view.
std::string_view strip_leading_v(std::string_view text) {
    const auto first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

int compare_precedence(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version with a pre-release part ranks below the same version without.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    // When the shared leading identifiers are equal, the shorter list ranks lower, so 1.0.0-alpha
    // < 1.0.0-alpha.1.
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (const int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    if (a.pre_release.size() != b.pre_release.size())
        return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
    return 0;
}

}  // namespace velmorin
