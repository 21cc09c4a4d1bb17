/*
 * Tests installer signature checks and version-field parsing against signatures made by the real
 * minisign tool. One suite-level setup generates two key pairs in a temporary directory, writes an
 * installer file and signs it several times with different trusted comments, formats and keys. The
 * results live in static strings that every test reads. Each test hands a base64 signature and the
 * installer bytes to verify_installer, then expects either success or one exact error text, so
 * these strings must match the verifier's wording character for character.
 */
#include "minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tools/update_test_support.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using testing_support::base64;
using testing_support::MinisignKeyPair;
using testing_support::unbase64;

// These texts are compared with EXPECT_EQ, so any change of wording in the verifier has to be
// mirrored here.
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kVerificationFailed = "The signature verification failed";
constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// The signed version is quoted as written in the trusted comment, leading v included; ("v1.2.0",
// "1.3.0") yields "...signed for version v1.2.0 but the update endpoint announced version
// 1.3.0...".
std::string version_mismatch(std::string_view signed_for, std::string_view announced) {
    return "The update was signed for version " + std::string(signed_for) +
           " but the update endpoint announced version " + std::string(announced) +
           ". The endpoint response may have been tampered with to force installing a different "
           "release.";
}

// Keys and signatures made by the real minisign command, once per suite.
class MinisignTest : public ::testing::Test {
protected:
    // Runs once before the fixture's tests; an ASSERT failure returns from setup early, leaving
    // the later statics empty.
    static void SetUpTestSuite() {
        s_dir = testing_support::make_temp_dir("minisign_test");
        ASSERT_FALSE(s_dir.empty());
        auto release = MinisignKeyPair::generate(s_dir, "release");
        auto other = MinisignKeyPair::generate(s_dir, "other");
        ASSERT_TRUE(release && other) << "minisign -G failed";
        // Only the release key's public half is kept, so signatures by the other key must be
        // reported as made by a different key.
        s_public_key = release->public_key_base64();

        s_installer = "MZ\x90\x00 an installer body that is only data";
        // The 5000 'x' bytes make the body long enough that index 100, flipped by the tampering
        // cases, lies inside it and holds an 'x'.
        s_installer += std::string(5000, 'x');
        const fs::path file = s_dir / "installer.exe";
        testing_support::write_text(file, s_installer);

        // Uses EXPECT rather than ASSERT, so a failed signing is recorded but setup goes on and
        // the signature stays an empty string.
        const auto sign = [&](const MinisignKeyPair& key, std::string_view comment,
                              MinisignKeyPair::Format format = MinisignKeyPair::Format::Prehashed) {
            const std::string text = key.sign(file, comment, format);
            EXPECT_FALSE(text.empty()) << "minisign -S failed for " << comment;
            return text;
        };
        // Each signature varies one thing, so each test case isolates one rule: a leading v, a
        // legacy format, no version field, another key, a non-semver version, two version fields,
        // or build metadata.
        s_prehashed = sign(*release, "timestamp:1\tfile:x\tversion:v1.2.0");
        s_legacy =
            sign(*release, "timestamp:1\tfile:x\tversion:v1.2.0", MinisignKeyPair::Format::Legacy);
        s_no_version = sign(*release, "timestamp:1\tfile:x");
        s_by_other_key = sign(*other, "timestamp:1\tfile:x\tversion:v1.2.0");
        s_not_semver = sign(*release, "file:x\tversion:nightly");
        s_two_versions = sign(*release, "version:1.2.0\tversion:9.9.9");
        s_with_build = sign(*release, "version:1.2.0+linux");
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of teardown.
        fs::remove_all(s_dir, ignored);
    }

    // Pairs the release key with the unaltered installer and base64-encodes the signature text,
    // since verify_installer expects the signature file's contents as base64.
    static Result<void> verify(const std::string& signature_text, std::string_view announced,
                               SignedVersion rule = SignedVersion::Required) {
        return verify_installer(s_public_key, base64(signature_text),
                                testing_support::bytes_of(s_installer), announced, rule);
    }

    static std::string replace(std::string text, std::string_view from, std::string_view to) {
        // Only the first occurrence is replaced; if from is absent the text comes back unchanged
        // and the case would test an untouched signature.
        const auto at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }

    static inline fs::path s_dir;
    static inline std::string s_public_key;
    static inline std::string s_installer;
    static inline std::string s_prehashed;
    static inline std::string s_legacy;
    static inline std::string s_no_version;
    static inline std::string s_by_other_key;
    static inline std::string s_not_semver;
    static inline std::string s_two_versions;
    static inline std::string s_with_build;
};

// The prehashed signature is signed for "v1.2.0" yet accepts "1.2.0" and "v1.2.0", so a leading v
// is ignored on either side, while non-semver versions are compared as plain text.
TEST_F(MinisignTest, AcceptsSignaturesOfTheReleaseKeyForTheAnnouncedVersion) {
    struct Case {
        const char* name;
        const std::string& signature;
        const char* announced;
        SignedVersion rule;
    } cases[] = {
        {"prehashed", s_prehashed, "1.2.0", SignedVersion::Required},
        {"legacy", s_legacy, "1.2.0", SignedVersion::Required},
        {"announced with its own v", s_prehashed, "v1.2.0", SignedVersion::Required},
        {"no version where none is required", s_no_version, "1.2.0", SignedVersion::Optional},
        {"a version that is no semver, equal as text", s_not_semver, "nightly",
         SignedVersion::Required},
        {"only the first version field counts", s_two_versions, "1.2.0", SignedVersion::Required},
        {"equal build metadata", s_with_build, "1.2.0+linux", SignedVersion::Required},
    };
    for (const auto& c : cases) {
        const auto result = verify(c.signature, c.announced, c.rule);
        // gtest streams this message only on failure, so error() is read only when the result
        // holds no value.
        EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    }
}

TEST_F(MinisignTest, RefusesEveryFaultWithItsOwnText) {
    // The signature file with its signature line re-encoded under another algorithm tag.
    const auto retagged = [](std::string text, char tag) {
        // Decodes the second line (the signature line), overwrites the byte at index 1 with tag
        // and re-encodes it in place; the text needs at least two newlines.
        const auto start = text.find('\n') + 1;
        const auto end = text.find('\n', start);
        std::string bin = unbase64(text.substr(start, end - start));
        bin[1] = tag;
        return text.replace(start, end - start, base64(bin));
    };
    // The first three lines, without the global signature.
    const auto three_lines = [](const std::string& text) {
        std::size_t at = 0;
        // Steps past three newlines, keeping the untrusted comment, signature line and trusted
        // comment line and dropping the global signature after them.
        for (int i = 0; i < 3; ++i) at = text.find('\n', at) + 1;
        return text.substr(0, at);
    };
    std::string tampered_installer = s_installer;
    // Flips the low bit of one signed byte, turning 'x' (0x78) into 'y' (0x79).
    tampered_installer[100] ^= 1;

    // In the tampered-comment case the announced 1.3.0 matches the edited comment, so the failure
    // must come from the signature over the comment, not from the version check; the "short
    // signature lines" bodies are "AAAA", only three bytes each once decoded.
    struct Case {
        const char* name;
        std::string signature_base64;
        std::string installer;
        std::string announced;
        std::string expected;
    } cases[] = {
        {"tampered installer bytes", base64(s_prehashed), tampered_installer, "1.2.0",
         kVerificationFailed},
        {"tampered legacy installer bytes", base64(s_legacy), tampered_installer, "1.2.0",
         kVerificationFailed},
        {"tampered trusted comment",
         base64(replace(s_prehashed, "version:v1.2.0", "version:v1.3.0")), s_installer, "1.3.0",
         kVerificationFailed},
        {"another key", base64(s_by_other_key), s_installer, "1.2.0", kOtherKey},
        {"an unknown algorithm tag", base64(retagged(s_prehashed, 'x')), s_installer, "1.2.0",
         "Unexpected signature algorithm"},
        {"a prehashed tag on a legacy signature", base64(retagged(s_legacy, 'D')), s_installer,
         "1.2.0", kVerificationFailed},
        {"a legacy tag on a prehashed signature", base64(retagged(s_prehashed, 'd')), s_installer,
         "1.2.0", kVerificationFailed},
        {"no version field", base64(s_no_version), s_installer, "1.2.0", kUnsignedVersion},
        {"another version", base64(s_prehashed), s_installer, "1.3.0",
         version_mismatch("v1.2.0", "1.3.0")},
        {"a pre-release of the version", base64(s_prehashed), s_installer, "1.2.0-rc.1",
         version_mismatch("v1.2.0", "1.2.0-rc.1")},
        {"other build metadata", base64(s_with_build), s_installer, "1.2.0+windows",
         version_mismatch("1.2.0+linux", "1.2.0+windows")},
        {"a text version that differs", base64(s_not_semver), s_installer, "nightly2",
         version_mismatch("nightly", "nightly2")},
        {"no global signature", base64(three_lines(s_prehashed)), s_installer, "1.2.0",
         kInvalidEncoding},
        {"short signature lines", base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
         s_installer, "1.2.0", kInvalidEncoding},
        {"no trusted comment prefix",
         base64(replace(s_prehashed, "\ntrusted comment: ", "\ncomment: ")), s_installer, "1.2.0",
         kInvalidEncoding},
        {"not base64", "not base64!!", s_installer, "1.2.0",
         "The signature `not base64!!` is not valid base64. It must be the contents of the "
         "signature file as a base64 string."},
    };
    for (const auto& c : cases) {
        const auto result = verify_installer(s_public_key, c.signature_base64,
                                             testing_support::bytes_of(c.installer), c.announced,
                                             SignedVersion::Required);
        // ASSERT ends the test at the first accepted case, before error() would be read on a
        // success.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message, c.expected) << c.name;
    }
}

TEST_F(MinisignTest, RefusesMalformedPublicKeys) {
    const std::string key_text = unbase64(s_public_key);
    // Takes everything after the first newline, i.e. the key line; its last character, dropped
    // below, is the trailing newline.
    const auto key_line = key_text.substr(key_text.find('\n') + 1);
    std::string wrong_tag = unbase64(key_line.substr(0, key_line.size() - 1));
    // Overwrites the first decoded byte so the key's algorithm tag no longer matches while its
    // length stays correct.
    wrong_tag[0] = 'X';
    // Empty, not base64, a single line, a key too short and a wrong tag must all produce the same
    // invalid-encoding text.
    const std::string cases[] = {
        "",
        "%%%",
        base64("only one line\n"),
        base64("untrusted comment: k\n" + base64("Ed short") + "\n"),
        base64("untrusted comment: k\n" + base64(wrong_tag) + "\n"),
    };
    for (const auto& key : cases) {
        const auto result =
            verify_installer(key, base64(s_prehashed), testing_support::bytes_of(s_installer),
                             "1.2.0", SignedVersion::Required);
        ASSERT_FALSE(result.has_value()) << key;
        EXPECT_EQ(result.error().message, kInvalidEncoding) << key;
    }
}

// A field starts only after a tab or at the text's start and must begin exactly with lowercase
// "version:"; spaces do not separate fields, empty fields are skipped, and "version:" alone yields
// an empty string.
TEST(SignedVersionFieldTest, TakesTheFirstFieldThatBeginsWithVersion) {
    struct Case {
        const char* comment;
        std::optional<std::string_view> expected;
    } cases[] = {
        {"timestamp:1\tfile:x\tversion:v1.2.0", "v1.2.0"},
        {"version:1.0.0\tversion:2.0.0", "1.0.0"},
        {"version:", ""},
        {"timestamp:1\tfile:version:1.0.0", std::nullopt},
        {"timestamp:1 version:1.0.0", std::nullopt},
        {"Version:1.0.0", std::nullopt},
        {"", std::nullopt},
        {"\t\tversion:3", "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(signed_version_field(c.comment), c.expected) << c.comment;
}

}  // namespace
}  // namespace velmorin
