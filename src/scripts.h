// Page scripts compiled in from scripts/*.js.
#pragma once

#include <string_view>

namespace velmorin::scripts {

// Replaces window.focus in the top-level document so that focusing a window
// from script also brings its native window forward.
extern const std::string_view focus_shim;

// Defines window.__velmorin.invoke(name, args) over the web view's message
// port; the answer arrives as {"ok":true,"value":…} or {"ok":false,"error":…}.
extern const std::string_view bridge;

}  // namespace velmorin::scripts
