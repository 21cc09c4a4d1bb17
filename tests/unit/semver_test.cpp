/*
 * Exercises parse_semver, strip_leading_v and compare_precedence on semantic-version text. Parsing
 * splits the three core numbers, the dot-separated pre-release identifiers and the build
 * identifiers, and text() must rebuild the input exactly, while any malformed input must yield no
 * value. Precedence is checked over a strictly rising chain of versions. Build metadata is shown
 * to be ignored by precedence but counted by equality.
 */
#include "semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorin {
namespace {

TEST(SemverTest, ReadsEveryPart) {
    const auto v = parse_semver("1.22.333-rc.1.x-y+build.007");
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(v.value().major, 1u);
    EXPECT_EQ(v.value().minor, 22u);
    EXPECT_EQ(v.value().patch, 333u);
    EXPECT_EQ(v.value().pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    // Build identifiers may have leading zeros; pre-release numbers may not.
    EXPECT_EQ(v.value().build, (std::vector<std::string>{"build", "007"}));
    // The round trip proves that text() joins the identifiers with the same dots, hyphen and plus
    // it split on, and keeps the leading zeros in the build part.
    EXPECT_EQ(v.value().text(), "1.22.333-rc.1.x-y+build.007");
}

TEST(SemverTest, RefusesMalformedVersions) {
    // Each entry breaks one rule: too few or too many core parts, a prefix, a sign, leading zeros
    // in a numeric part, an empty identifier, a character outside letters, digits and hyphens, a
    // surrounding blank, a second plus, or a major number one past the 64-bit unsigned maximum.
    const char* cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "v1.2.3",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-a..b",
        "1.2.3-01",
        "1.2.x",
        "1.2.3-a_b",
        "1.2.3 ",
        " 1.2.3",
        "-1.2.3",
        "1.2.3+a+b",
        "18446744073709551616.0.0",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parse_semver(text).has_value()) << "accepted \"" << text << "\"";
}

// Only a run of lowercase v at the front is removed. An uppercase V or a trailing v stays, and an
// input made only of v leaves an empty string.
TEST(SemverTest, StripsEveryLeadingV) {
    EXPECT_EQ(strip_leading_v("v2.0.0"), "2.0.0");
    EXPECT_EQ(strip_leading_v("vvv2.0.0"), "2.0.0");
    EXPECT_EQ(strip_leading_v("2.0.0v"), "2.0.0v");
    EXPECT_EQ(strip_leading_v("V2.0.0"), "V2.0.0");
    EXPECT_EQ(strip_leading_v("vvv"), "");
}

// The chain shows numeric identifiers ranking below alphanumeric ones, numbers compared by value
// (2 before 11, 1 before 10), text compared in ASCII order (Z before a), a shorter identifier list
// below a longer one with the same start, and a pre-release below its release.
TEST(SemverTest, OrdersByPrecedence) {
    // Each version ranks strictly below the next one.
    const char* chain[] = {
        "0.9.99",     "1.0.0-0",      "1.0.0-1",       "1.0.0-2",
        "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1",        "1.1.0",         "1.10.0",
        "2.0.0-Z",    "2.0.0-a",      "2.0.0",         "10.0.0",
    };
    // Every pair is checked once. An entry against itself gives zero, and against each later entry
    // gives negative one way and positive the other, so all entries must stay in ascending order.
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        const auto a = parse_semver(chain[i]);
        ASSERT_TRUE(a.has_value()) << chain[i];
        EXPECT_EQ(compare_precedence(a.value(), a.value()), 0) << chain[i];
        for (std::size_t j = i + 1; j < std::size(chain); ++j) {
            const auto b = parse_semver(chain[j]);
            ASSERT_TRUE(b.has_value()) << chain[j];
            EXPECT_LT(compare_precedence(a.value(), b.value()), 0) << chain[i] << " < " << chain[j];
            EXPECT_GT(compare_precedence(b.value(), a.value()), 0) << chain[j] << " > " << chain[i];
        }
    }
}

// Equality compares the build identifiers too, so 1.2.0+linux differs from 1.2.0+windows and from
// plain 1.2.0 even though all three rank the same.
TEST(SemverTest, BuildMetadataTakesNoPartInPrecedenceButInEquality) {
    const auto a = parse_semver("1.2.0+linux");
    const auto b = parse_semver("1.2.0+windows");
    const auto c = parse_semver("1.2.0");
    ASSERT_TRUE(a.has_value() && b.has_value() && c.has_value());
    EXPECT_EQ(compare_precedence(a.value(), b.value()), 0);
    EXPECT_EQ(compare_precedence(a.value(), c.value()), 0);
    EXPECT_NE(a.value(), b.value());
    EXPECT_NE(a.value(), c.value());
    EXPECT_EQ(a.value(), parse_semver("1.2.0+linux").value());
}

}  // namespace
}  // namespace velmorin
