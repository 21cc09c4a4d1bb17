// Page scripts compiled in from scripts/*.js.
#pragma once

#include <string_view>

namespace velmorin::scripts {

// Replaces window.focus in the top-level document so that focusing a window
// from script also brings its native window forward.
extern const std::string_view focus_shim;

// The page side of the invoke bridge: a function expression that takes the
// native sender send(command, argsJson, done(resolved, answerJson)) and
// defines window.__velmorin.invoke(name, args). The GTK backend's web process
// extension runs it in each top-level document before the page's scripts.
extern const std::string_view bridge;

// Replaces the page's Notification class and badge functions so that they
// reach the shell (installed by the "velmorin-notify" extension).
extern const std::string_view notify;

}  // namespace velmorin::scripts
