// Fuzzes the release manifest reader and the installer choice: any body an
// endpoint sends must give a manifest or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = velmorin::parse_manifest(body);
    if (!manifest.has_value()) return 0;
    static const std::vector<std::string> keys = {"linux-x86_64-deb", "linux-x86_64"};
    (void)velmorin::choose_installer(manifest.value(), keys);
    return 0;
}
