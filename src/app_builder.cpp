#include "app_builder.h"

#include <utility>

#include "panic.h"

namespace velmorin {

void AppBuilder::add(platform::Extension extension) {
    m_order.push_back(extension.name);
    m_extensions.push_back(std::move(extension));
}

void AppBuilder::on_menu_event(platform::MenuHandler handler) {
    m_order.emplace_back("menu-event handler");
    m_menu_handler = std::move(handler);
}

void AppBuilder::set_startup_hook(platform::StartupHook hook) {
    m_order.emplace_back("start-up hook");
    m_startup_hook = std::move(hook);
}

void AppBuilder::set_dispatcher(platform::CommandHandler handler) {
    m_order.emplace_back("command dispatcher");
    m_dispatcher = std::move(handler);
}

std::vector<std::string> AppBuilder::init_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& e : m_extensions)
        if (!e.init_script.empty()) scripts.push_back(e.init_script);
    return scripts;
}

Result<void> AppBuilder::setup(platform::App& app) {
    for (auto& e : m_extensions) {
        if (!e.setup) continue;
        RETURN_IF_ERROR(e.setup(app));
    }
    return ok();
}

void AppBuilder::ready(platform::App& app) {
    if (!m_startup_hook) return;
    auto result = m_startup_hook(app);
    if (!result.has_value()) fatal("Failed to setup app: " + result.error().message);
}

void AppBuilder::deliver(platform::App& app, platform::RunEvent& event) {
    for (auto& e : m_extensions)
        if (e.on_event) e.on_event(app, event);
}

void AppBuilder::menu_event(platform::App& app, std::string_view item_id) {
    if (m_menu_handler) m_menu_handler(app, item_id);
}

void AppBuilder::dispatch(platform::App& app, platform::Invocation call,
                          std::shared_ptr<platform::Reply> reply) {
    if (m_dispatcher) m_dispatcher(app, std::move(call), std::move(reply));
}

}  // namespace velmorin
