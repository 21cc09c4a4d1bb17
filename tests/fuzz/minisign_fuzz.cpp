// Fuzzes the minisign readers: the input's first line is read as a public
// key file, the rest as a signature file (also as their base64 forms); then a
// readable pair is used to verify the input itself. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\f');
    const std::string_view key_text = input.substr(0, split);
    const std::string_view signature_text =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    (void)velmorin::decode_public_key(key_text);
    (void)velmorin::decode_signature(signature_text);
    (void)velmorin::signed_version_field(signature_text);
    auto key = velmorin::parse_public_key(key_text);
    auto signature = velmorin::parse_signature(signature_text);
    if (key.has_value() && signature.has_value())
        (void)velmorin::verify_signature(key.value(), signature.value(),
                                         std::span<const std::uint8_t>(data, size));
    return 0;
}
