// The system's default handlers for addresses and files (the user's browser,
// mail and phone applications, the package installer).
//
// Contract: open() hands the address over as data, never through a shell or
// a command string; it returns once the handler has been asked. Main thread
// or any thread.
#pragma once

#include <string_view>

#include "result.h"

namespace velmorin::platform {

class SystemHandler {
public:
    virtual ~SystemHandler() = default;
    virtual Result<void> open(std::string_view address) = 0;
};

}  // namespace velmorin::platform
