// The tray icon and its menu, built once at start-up and never rebuilt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/tray.h"
#include "result.h"
#include "shell_state.h"

namespace velmorin {

// A menu text with Windows access-key markers ("&") turned into the
// desktop menu's ("_"): "&&" is a literal "&" and a literal "_" is doubled.
std::string menu_mnemonic_text(std::string_view text);

// The four entries in order: "show_main", "check_updates", a separator and
// "quit", with their words in the process language.
std::vector<platform::MenuItem> tray_menu(std::string_view product);

// The icon "main" with the product name as tooltip and the tray menu.
platform::TraySpec tray_spec(std::string_view product);

// The setup step of "velmorin-lifecycle": creates the icon; a left click
// shows the main window. A failure to create it fails the start-up.
Result<void> build_tray(platform::App& app, ShellState& state);

}  // namespace velmorin
