#include "main_window.h"

#include "scripts.h"

namespace velmorin {

Result<void> create_main_window(platform::App& app, ShellState& state) {
    (void)state;
    const Config& config = app.config();
    const WindowConfig* entry = config.window("main");
    if (!entry) return ok();

    platform::WindowSpec spec;
    spec.label = entry->label;
    spec.url = entry->url;
    spec.title = entry->title;
    spec.size = platform::Size{entry->width, entry->height};
    spec.min_size = platform::Size{entry->min_width, entry->min_height};
    spec.centered = entry->centered;
    spec.resizable = entry->resizable;
    spec.decorations = entry->decorations;
    spec.visible = entry->visible;
    spec.focus = entry->focus;
    spec.zoom_hotkeys = entry->zoom_hotkeys;
    spec.browser_args = std::string(kBrowserArguments);
    spec.top_frame_scripts.emplace_back(scripts::focus_shim);

    auto created = app.windows().create(std::move(spec));
    if (!created.has_value()) return std::move(created).error();
    return ok();
}

void show_main_window(platform::App& app, ShellState& state) {
    auto main = app.windows().get("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    set_main_web_view_visible(*main, state, true);
    (void)main->set_focus();
}

void set_main_web_view_visible(platform::Window& main, ShellState& state, bool visible) {
    bool previous = state.main_web_view_visible.exchange(visible);
    if (previous == visible) return;
    (void)main.web_view().set_visible(visible);
}

}  // namespace velmorin
