// The program entry's work: the probe exit, the application context, the
// registrations in their fixed order and the start-up hook.
#pragma once

#include <memory>

#include "app_builder.h"
#include "commands.h"
#include "platform/app.h"
#include "shell_state.h"

namespace velmorin {

// True when VELMORIN_UPDATE_PROBE is present, with any value.
bool update_probe_requested();

// The shell's own records and services, alive for the whole process.
struct Shell {
    ShellState state;
    Dispatcher dispatcher{CommandBodies{}};
};

// Builds the application context from the compiled-in configuration on a
// thread with an 8 MiB stack. Returns the context, or ends the process.
Config build_context();

// Registers the nine entries in their fixed order.
void register_shell(AppBuilder& builder, platform::Platform& platform, Shell& shell,
                    const Config& context);

// Runs the shell after the probe check: context, registrations, build, event
// loop. Returns the exit code when the loop ends.
int run_shell(platform::Platform& platform);

}  // namespace velmorin
