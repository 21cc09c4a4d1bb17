// Fuzzes the unread-count reader of page titles: any title gives a count of
// at most 9999, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "badge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view title(reinterpret_cast<const char*>(data), size);
    if (velmorin::badge_count_from_title(title) > 9999) std::abort();
    return 0;
}
