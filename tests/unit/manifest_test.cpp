/*
 * Checks parse_manifest on update-manifest JSON and the installer choice made from its result.
 * parse_manifest yields the version (leading v's stripped, name accepted in its place), the
 * optional fields and platform entries, or else an error whose message names the offending field.
 * choose_installer takes that manifest and the ordered key list from platform_keys and returns the
 * entry of the first key present. It uses the top-level url and signature only when there is no
 * platforms object.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorin {
namespace {

// Any number of leading v's is removed before the semantic version is read, and the stored text
// and the semver text then agree. Unknown fields are skipped even when repeated, unlike known
// ones.
TEST(ManifestTest, ReadsTheAnnouncedVersion) {
    struct Case {
        const char* name;
        const char* json;
        const char* version;
    } cases[] = {
        {"plain", R"({"version":"2.0.0"})", "2.0.0"},
        {"leading v", R"({"version":"v2.0.0"})", "2.0.0"},
        {"several leading v", R"({"version":"vvv2.0.0-rc.1"})", "2.0.0-rc.1"},
        {"name in place of version", R"({"name":"v3.1.4"})", "3.1.4"},
        {"unknown fields ignored, even twice",
         R"({"version":"1.0.1","extra":1,"extra":{"a":[1,2]},"signature":null})", "1.0.1"},
    };
    for (const auto& c : cases) {
        const auto manifest = parse_manifest(c.json);
        ASSERT_TRUE(manifest.has_value()) << c.name << ": " << manifest.error().message;
        EXPECT_EQ(manifest.value().version, c.version) << c.name;
        EXPECT_EQ(manifest.value().semver.text(), c.version) << c.name;
    }
}

// Each present field is copied as given; platforms keeps every key with its entry as a pair in a
// list, read here by index.
TEST(ManifestTest, ReadsTheOptionalFields) {
    const auto manifest = parse_manifest(R"({
        "version": "1.2.0", "notes": "Fixes", "pub_date": "2026-01-02T03:04:05Z",
        "url": "https://x/top", "signature": "c2ln",
        "platforms": {"linux-x86_64": {"url": "https://x/deb", "signature": "ZGVi", "size": 1}}
    })");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    const auto& m = manifest.value();
    EXPECT_EQ(m.notes, "Fixes");
    EXPECT_EQ(m.pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(m.url, "https://x/top");
    EXPECT_EQ(m.signature, "c2ln");
    ASSERT_TRUE(m.platforms.has_value());
    ASSERT_EQ(m.platforms->size(), 1u);
    EXPECT_EQ(m.platforms->at(0).first, "linux-x86_64");
    EXPECT_EQ(m.platforms->at(0).second.url, "https://x/deb");
    EXPECT_EQ(m.platforms->at(0).second.signature, "ZGVi");
}

// An empty expected text only asks for some message, since the JSON reader's wording is not
// pinned. Known fields may appear once, with version and name counting as the same field, and
// errors inside a platform name that platform.
TEST(ManifestTest, RefusesMalformedManifests) {
    struct Case {
        const char* name;
        const char* json;
        const char* expected;  // empty: any text from the JSON reader
    } cases[] = {
        {"cut short", R"({"version":)", ""},
        {"not JSON", "<html>", ""},
        {"an array", R"(["1.0.0"])", "the update response is not a JSON object"},
        {"no version", R"({"notes":"x"})", "missing field `version`"},
        {"version a number", R"({"version":2})", "invalid type for `version`: expected a string"},
        {"version twice", R"({"version":"1.0.0","version":"2.0.0"})", "duplicate field `version`"},
        {"version and name", R"({"version":"1.0.0","name":"2.0.0"})", "duplicate field `version`"},
        {"url twice", R"({"version":"1.0.0","url":"a","url":"b"})", "duplicate field `url`"},
        {"a platform twice",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"a","signature":"s"},
             "linux-x86_64":{"url":"b","signature":"s"}}})",
         "duplicate field `linux-x86_64`"},
        {"a platform's url twice",
         R"({"version":"1.0.0",
             "platforms":{"linux-x86_64":{"url":"a","url":"b","signature":"s"}}})",
         "duplicate field `url`"},
        {"platforms an array", R"({"version":"1.0.0","platforms":[]})",
         "invalid type for `platforms`: expected an object"},
        {"a platform without signature",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"a"}}})",
         "missing field `signature` in platform `linux-x86_64`"},
        {"a platform's url a number",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
         "invalid type for `url` in platform `linux-x86_64`: expected a string"},
        {"notes a number", R"({"version":"1.0.0","notes":5})",
         "invalid type for `notes`: expected a string"},
    };
    for (const auto& c : cases) {
        const auto manifest = parse_manifest(c.json);
        ASSERT_FALSE(manifest.has_value()) << c.name;
        // *c.expected is the first character, so an empty string selects the branch that only
        // checks for a non-empty message.
        if (*c.expected)
            EXPECT_EQ(manifest.error().message, c.expected) << c.name;
        else
            EXPECT_FALSE(manifest.error().message.empty()) << c.name;
    }
}

// Two-part versions, a lone v that strips to nothing, and a word under name all fail; rfind at
// position 0 checks that the message starts with "invalid semantic version".
TEST(ManifestTest, RefusesAVersionThatIsNoSemanticVersion) {
    for (const char* json :
         {R"({"version":"2.0"})", R"({"version":"v"})", R"({"name":"latest"})"}) {
        const auto manifest = parse_manifest(json);
        ASSERT_FALSE(manifest.has_value()) << json;
        EXPECT_EQ(manifest.error().message.rfind("invalid semantic version", 0), 0u)
            << manifest.error().message;
    }
}

// Each target lists its bundle-specific key first, then the plain architecture key.
TEST(ManifestTest, NamesThePlatformKeysOfEachTarget) {
    EXPECT_EQ(platform_keys(linux_target()),
              (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(windows_target()),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
}

// The key list order decides, not the order in the JSON. Any platforms object, even an empty one,
// rules out the top-level address; without one, the top-level url and signature must both be set.
TEST(ManifestTest, ChoosesTheInstallerOfTheFirstKeyPresent) {
    const std::string none_found =
        R"(None of the fallback platforms ["linux-x86_64-deb", "linux-x86_64"] were found in )"
        "the response `platforms` object";
    struct Case {
        const char* name;
        const char* json;
        const char* url;  // empty: an error
        std::string error;
    } cases[] = {
        {"the bundle key wins whatever the order",
         R"({"version":"2.0.0","platforms":{
             "linux-x86_64":{"url":"https://x/plain","signature":"s"},
             "linux-x86_64-deb":{"url":"https://x/deb","signature":"s"}}})",
         "https://x/deb", ""},
        {"the plain key alone",
         R"({"version":"2.0.0",
             "platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"}}})",
         "https://x/plain", ""},
        {"platforms win over the top-level address",
         R"({"version":"2.0.0","url":"https://x/top","signature":"s",
             "platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"}}})",
         "https://x/plain", ""},
        {"the top-level address without platforms",
         R"({"version":"2.0.0","url":"https://x/top","signature":"s"})", "https://x/top", ""},
        {"only other platforms",
         R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"w","signature":"s"},
             "linux-aarch64":{"url":"a","signature":"s"}}})",
         "", none_found},
        {"empty platforms, even with a top-level address",
         R"({"version":"2.0.0","url":"https://x/top","signature":"s","platforms":{}})", "",
         none_found},
        {"no platforms and no url", R"({"version":"2.0.0","signature":"s"})", "",
         "the `url` field was not set on the updater response"},
        {"no platforms and no signature", R"({"version":"2.0.0","url":"https://x/top"})", "",
         "the `signature` field was not set on the updater response"},
    };
    for (const auto& c : cases) {
        const auto manifest = parse_manifest(c.json);
        ASSERT_TRUE(manifest.has_value()) << c.name << ": " << manifest.error().message;
        // The Linux target's keys are tried in order: linux-x86_64-deb, then linux-x86_64.
        const auto entry = choose_installer(manifest.value(), platform_keys(linux_target()));
        if (*c.url) {
            ASSERT_TRUE(entry.has_value()) << c.name << ": " << entry.error().message;
            EXPECT_EQ(entry.value().url, c.url) << c.name;
        } else {
            ASSERT_FALSE(entry.has_value()) << c.name;
            EXPECT_EQ(entry.error().message, c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmorin
