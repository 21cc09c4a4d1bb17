/*
 * Decodes minisign public keys and signatures with libsodium and verifies an installer against
 * them. The configuration and manifest forms are base64 of a whole file. decode_public_key and
 * decode_signature unwrap that layer, then parse_public_key and parse_signature split the file
 * text into lines and fixed-size binary fields. verify_installer chains decoding, verify_signature
 * (key id, detached Ed25519 over the data or its BLAKE2b hash, then the global signature over the
 * trusted comment), and a comparison of the signed "version:" field with the announced version.
 * The steps run in that order, and the first failure ends the check.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "semver.h"

namespace velmorin {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A hostile manifest must not fill the log with its signature text.
constexpr std::size_t kQuotedSignatureLimit = 200;

Error invalid_encoding() {
    return make_error(std::string(kInvalidEncoding));
}

bool ensure_sodium() {
    // sodium_init is idempotent and thread-safe; it only fails when the
    // library cannot seed its random source, which verification never uses.
    return sodium_init() >= 0;
}

// Standard padded base64, the whole text or nothing. `ignore` lists
// characters that may appear between the groups.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       const char* ignore = nullptr) {
    ensure_sodium();
    // Each 4 characters decode to at most 3 bytes, and 3 more bytes are spare. Example: a 42-byte
    // key is 56 characters, so the buffer holds 45 bytes and is resized to 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // Passing null for the end pointer makes leftover undecoded input fail the whole decode,
    // rather than yielding a prefix.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Lines of a file text without their line ends; a last line end adds no line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Empty text gives no lines, and "a\r\n\r\nb" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    // The first line is skipped and only the second is decoded. 42 bytes are the 2-byte tag, the
    // 8-byte key id and the 32-byte key.
    if (lines.size() < 2) return invalid_encoding();
    const auto bytes = base64_decode(lines[1]);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' ||
        ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return invalid_encoding();
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignPublicKey> decode_public_key(std::string_view base64_of_file) {
    // Spaces and line ends are skipped, so a wrapped base64 value in the configuration still
    // decodes.
    const auto text = base64_decode(base64_of_file, " \r\n");
    if (!text) return invalid_encoding();
    return parse_public_key(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature> parse_signature(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    // A final line end adds no line, so a file ending in a newline still counts as four lines.
    if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
        !starts_with(lines[2], kTrustedPrefix))
        return invalid_encoding();
    const auto signature = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    // 74 bytes are the 2-byte algorithm tag, the 8-byte key id and the 64-byte signature. The
    // global signature is a bare 64 bytes.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return invalid_encoding();

    MinisignSignature out;
    const std::uint8_t tag0 = (*signature)[0];
    const std::uint8_t tag1 = (*signature)[1];
    if (tag0 == 'E' && tag1 == 'd')
        out.algorithm = SignatureAlgorithm::Plain;
    else if (tag0 == 'E' && tag1 == 'D')
        out.algorithm = SignatureAlgorithm::Prehashed;
    else
        return make_error("Unexpected signature algorithm");
    std::copy_n(signature->begin() + 2, 8, out.key_id.begin());
    std::copy_n(signature->begin() + 10, 64, out.signature.begin());
    // The trusted comment keeps the text after the prefix exactly, without the line end, because
    // the global signature covers these bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), 64, out.global_signature.begin());
    return out;
}

Result<MinisignSignature> decode_signature(std::string_view base64_of_file) {
    const auto text = base64_decode(base64_of_file, " \r\n");
    if (!text) {
        // Example: a 500-character value is quoted as its first 200 characters followed by "…".
        std::string quoted(base64_of_file.substr(0, kQuotedSignatureLimit));
        if (base64_of_file.size() > kQuotedSignatureLimit) quoted += "…";
        return make_error("The signature `" + quoted +
                          "` is not valid base64. It must be the contents of the signature file "
                          "as a base64 string.");
    }
    return parse_signature(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                              std::span<const std::uint8_t> data) {
    if (!ensure_sodium()) return make_error("The signature verification failed");
    // Comparing key ids first reports a wrong key separately from a bad signature.
    if (key.key_id != signature.key_id)
        return make_error("The signature was created with a different key than the one provided");

    const auto verify = [&](const std::uint8_t* message, std::size_t length,
                            const std::array<std::uint8_t, 64>& sig) {
        return crypto_sign_verify_detached(sig.data(), message, length, key.key.data()) == 0;
    };
    bool good = false;
    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed 64-byte BLAKE2b hash that the
        // "ED" algorithm signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        good = verify(hash.data(), hash.size(), signature.signature);
    } else {
        good = verify(data.data(), data.size(), signature.signature);
    }
    if (!good) return make_error("The signature verification failed");

    // The trusted comment is only trusted through the global signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!verify(global_message.data(), global_message.size(), signature.global_signature))
        return make_error("The signature verification failed");
    return ok();
}

std::optional<std::string_view> signed_version_field(std::string_view trusted_comment) {
    constexpr std::string_view prefix = "version:";
    std::size_t start = 0;
    // Using <= also examines the empty comment and an empty last field. Example:
    // "timestamp:1\tversion:1.2.0" yields "1.2.0".
    while (start <= trusted_comment.size()) {
        std::size_t end = trusted_comment.find('\t', start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        const std::string_view field = trusted_comment.substr(start, end - start);
        if (starts_with(field, prefix)) return field.substr(prefix.size());
        start = end + 1;
    }
    return std::nullopt;
}

Result<void> verify_installer(std::string_view public_key_base64, std::string_view signature_base64,
                              std::span<const std::uint8_t> installer,
                              std::string_view announced_version, SignedVersion rule) {
    // The version is read only after every signature check has passed, so an unverified comment
    // never decides anything.
    ASSIGN_OR_RETURN(const MinisignPublicKey key, decode_public_key(public_key_base64));
    ASSIGN_OR_RETURN(const MinisignSignature signature, decode_signature(signature_base64));
    RETURN_IF_ERROR(verify_signature(key, signature, installer));

    const auto field = signed_version_field(signature.trusted_comment);
    if (!field) {
        if (rule == SignedVersion::Optional) return ok();
        return make_error(
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
    }
    const auto signed_semver = parse_semver(strip_leading_v(*field));
    const auto announced_semver = parse_semver(strip_leading_v(announced_version));
    // When both sides parse, semantic versions are compared, so "v1.2.0" matches "1.2.0".
    // Otherwise the field and the announced text must match exactly, with no "v" stripped.
    const bool equal = signed_semver.has_value() && announced_semver.has_value()
                           ? signed_semver.value() == announced_semver.value()
                           : *field == announced_version;
    if (equal) return ok();
    return make_error("The update was signed for version " + std::string(*field) +
                      " but the update endpoint announced version " +
                      std::string(announced_version) +
                      ". The endpoint response may have been tampered with to force installing "
                      "a different release.");
}

}  // namespace velmorin
