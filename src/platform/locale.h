// The user's locale name, as the platform reports it; absent when it cannot
// be found. On Linux: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
#pragma once

#include <optional>
#include <string>

namespace velmorin::platform {

std::optional<std::string> user_locale_name();

}  // namespace velmorin::platform
