// Fuzzes the JSON writer of text replies: whatever bytes a page or the system
// hands over, the page gets one well-formed JSON string, equal to the input
// whenever the input was UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace {

bool is_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string written = velmorin::page_json_string(input);
    const auto parsed = nlohmann::json::parse(written, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string()) std::abort();
    const auto& text = parsed.get_ref<const std::string&>();
    // Control characters and quotes must be escaped, never written raw.
    for (std::size_t i = 1; i + 1 < written.size(); ++i)
        if (static_cast<unsigned char>(written[i]) < 0x20) std::abort();
    if (is_utf8(input) ? text != input : !is_utf8(text)) std::abort();
    return 0;
}
