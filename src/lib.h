// The program entry's work: the probe exit, the application context, the
// registrations in their fixed order and the start-up hook.
#pragma once

#include <memory>
#include <string_view>

#include "app_builder.h"
#include "commands.h"
#include "notify.h"
#include "platform/app.h"
#include "shell_state.h"
#include "updates.h"

namespace velmorin {

// True when VELMORIN_UPDATE_PROBE is present, with any value.
bool update_probe_requested();

// The shell's own records and services, alive for the whole process. The
// command bodies keep a reference to the state, so a Shell never moves.
struct Shell {
    Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    ShellState state;
    NotifyService notify{state};
    Dispatcher dispatcher;
    Updates updates;
};

// The rejection of a call from a document outside the application.
inline constexpr std::string_view kForeignCallerRejection = "\"this page may not call the shell\"";

// Whether a document of this origin may call the shell: it belongs to the
// application (a blob: origin by the origin inside it). Nothing may when no
// application address is configured.
bool may_call_shell(const Config& config, std::string_view origin);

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
