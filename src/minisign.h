// Minisign public keys and signatures, and the check that an installer was
// signed by the release key for the version the manifest announces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace velmorin {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Plain, Prehashed };

struct MinisignSignature {
    // "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 hash.
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

enum class SignedVersion { Optional, Required };

// Reads the text of a public-key file: an untrusted-comment line, then the
// base64 of "Ed", the key identifier and the Ed25519 key.
Result<MinisignPublicKey> parse_public_key(std::string_view file_text);
// The configuration's form: base64 of the whole public-key file.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_of_file);

// Reads the four-line text of a signature file.
Result<MinisignSignature> parse_signature(std::string_view file_text);
// The manifest's form: base64 of the whole signature file.
Result<MinisignSignature> decode_signature(std::string_view base64_of_file);

// Checks the key identifier, the signature over the data (or its hash) and
// the global signature over the signature and the trusted comment.
Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                              std::span<const std::uint8_t> data);

// The rest of the first "version:" field of a tab-separated trusted comment.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment);

// The whole check of a downloaded installer: the configured key, the
// manifest's signature, the bytes, and the version the manifest announced.
Result<void> verify_installer(std::string_view public_key_base64, std::string_view signature_base64,
                              std::span<const std::uint8_t> installer,
                              std::string_view announced_version, SignedVersion rule);

}  // namespace velmorin
