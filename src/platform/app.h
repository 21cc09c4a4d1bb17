// The application as the core sees it: the handle passed to every hook, and
// the backend entry that assembles and runs it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "platform/badge_target.h"
#include "platform/bridge.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/notification_server.h"
#include "platform/system_handler.h"
#include "platform/tray.h"
#include "platform/windows.h"
#include "result.h"

namespace velmorin {
class AppBuilder;
}

namespace velmorin::platform {

// The handle given to setup steps, hooks and commands. It lives until the
// process ends.
class App {
public:
    virtual ~App() = default;
    virtual const Config& config() const = 0;
    virtual EventLoop& loop() = 0;
    virtual Windows& windows() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual SystemHandler& system() = 0;
    virtual const Clock& clock() const = 0;
    virtual NotificationServer& notifications() = 0;
    virtual Tray& tray() = 0;
    virtual BadgeTarget& badge() = 0;

    // "linux" on this build; reported to pages and in the log.
    virtual std::string_view os_name() const = 0;
    // The window shell's own version text, reported by app_info.
    virtual std::string_view shell_version() const = 0;
    // The user's folder for local application state; absent when it cannot
    // be resolved.
    virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
};

enum class RunEventKind { Ready, Window, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    WindowEvent window;
    int exit_code = 0;
};

// A named unit of the window shell: facilities the backend provides and the
// core's own extensions alike.
struct Extension {
    std::string name;
    // Run once, on the main thread, while the application is built.
    std::function<Result<void>(App&)> setup;
    // Called on the main thread for every application event.
    std::function<void(App&, RunEvent&)> on_event;
    // Added to every web view the shell creates, in registration order.
    std::string init_script;
};

using SecondLaunchHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using MenuHandler = std::function<void(App&, std::string_view item_id)>;
using StartupHook = std::function<Result<void>(App&)>;

// The backend's entry.
//
// Contract: build() creates the application and runs the builder's setup
// steps in registration order on the calling (main) thread; run() turns the
// calling thread into the event loop, calls AppBuilder::ready() once the loop
// runs, delivers every application event through AppBuilder::deliver(), and
// returns the exit code once the loop has ended and the exit event has been
// delivered.
class Platform {
public:
    virtual ~Platform() = default;
    // One running process per application identifier and user: a second
    // process hands its arguments over and ends with code 0 inside this
    // facility's setup step.
    virtual Extension single_instance(SecondLaunchHandler on_second_launch) = 0;
    virtual Extension dialogs() = 0;
    virtual Extension updater(const UpdateSettings& settings) = 0;
    virtual Result<App*> build(const Config& config, AppBuilder& builder) = 0;
    virtual int run(App& app) = 0;
};

}  // namespace velmorin::platform
