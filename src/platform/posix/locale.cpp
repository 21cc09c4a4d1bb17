#include "platform/locale.h"

#include <cstdlib>

namespace velmorin::platform {

std::optional<std::string> user_locale_name() {
    // The same precedence the C library uses for message texts; an empty
    // variable counts as unset so that LANG still applies under LC_ALL="".
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return std::string(value);
    }
    return std::nullopt;
}

}  // namespace velmorin::platform
