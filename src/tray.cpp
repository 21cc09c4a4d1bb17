/*
 * Builds the tray icon's spec and menu from the product name and the localized words, and makes a
 * left click show the main window.
 */
#include "tray.h"

#include "main_window.h"
#include "words.h"

namespace velmorin {

// Trace "A&&B_C &x": "&&" gives "&", "_" gives "__" and "&x" gives "_x", so the result is "A&B__C
// _x".
std::string menu_mnemonic_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += "__";
        } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&' && i + 1 < text.size()) {
            out += '_';
        } else {
            // A trailing "&" marks nothing and stays as written.
            out += c;
        }
    }
    return out;
}

std::vector<platform::MenuItem> tray_menu(std::string_view product) {
    // Each entry's text passes through menu_mnemonic_text. The separator is a default-built item.
    auto item = [](std::string id, std::string_view text) {
        return platform::MenuItem{std::move(id), menu_mnemonic_text(text)};
    };
    return {
        item("show_main", fill(word("tray.open"), {{"{name}", product}})),
        item("check_updates", word("updates")),
        platform::MenuItem{},
        item("quit", word("exit")),
    };
}

platform::TraySpec tray_spec(std::string_view product) {
    return platform::TraySpec{"main", std::string(product), tray_menu(product)};
}

Result<void> build_tray(platform::App& app, ShellState& state) {
    platform::Tray& tray = app.tray();
    // Set before the icon exists so that no early click is lost.
    tray.on_activate = [&app, &state](const std::string&) { show_main_window(app, state); };
    // A failure from create is returned unchanged to the caller.
    return tray.create(tray_spec(app.config().product_name));
}

}  // namespace velmorin
