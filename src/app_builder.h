// The application builder: the shell's registrations in their fixed order.
// The backend asks it to run the setup steps, to start up, to deliver events,
// to route menu clicks and to dispatch page commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace velmorin {

class AppBuilder {
public:
    // Facilities of the window shell and the shell's own extensions share one
    // ordered list: setup steps and run-event hooks follow it.
    void add(platform::Extension extension);
    void on_menu_event(platform::MenuHandler handler);
    void set_startup_hook(platform::StartupHook hook);
    void set_dispatcher(platform::CommandHandler handler);

    // Names of the registrations in the order they were made.
    const std::vector<std::string>& order() const { return m_order; }

    // The extensions' initialization scripts, in registration order.
    std::vector<std::string> init_scripts() const;

    // Runs every setup step in registration order; the first failure stops.
    Result<void> setup(platform::App& app);
    // The start-up hook, once the event loop runs. A failure is fatal:
    // "Failed to setup app: <description>".
    void ready(platform::App& app);
    // Delivers an application event to every run-event hook, in order.
    void deliver(platform::App& app, platform::RunEvent& event);
    void menu_event(platform::App& app, std::string_view item_id);
    void dispatch(platform::App& app, platform::Invocation call,
                  std::shared_ptr<platform::Reply> reply);

private:
    std::vector<platform::Extension> m_extensions;
    platform::MenuHandler m_menu_handler;
    platform::StartupHook m_startup_hook;
    platform::CommandHandler m_dispatcher;
    std::vector<std::string> m_order;
};

}  // namespace velmorin
