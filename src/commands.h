// The command dispatcher: the seventeen page commands, their argument rules
// and errors, and the status commands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app.h"
#include "platform/bridge.h"
#include "result.h"

namespace velmorin {

struct NotifyShowArgs {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> tag;
    bool silent = false;
    std::optional<std::string> message;
};

// Bodies owned by other modules. An empty member keeps the command's answer
// for a caller that is not served (null, "denied").
struct CommandBodies {
    std::function<void(platform::App&, std::string_view label)> focus_window;
    // Runs on the worker pool; an error's message is the rejection text.
    std::function<Result<void>(platform::App&, std::string_view label, NotifyShowArgs)> notify_show;
    std::function<void(platform::App&, std::string_view label, const std::string& id)> notify_close;
    std::function<void(platform::App&, std::string_view label, const std::optional<std::string>& tag)>
        notify_clear;
    // Runs on the worker pool; answers "granted" or "denied".
    std::function<std::string(platform::App&, std::string_view label, bool request)> notify_permission;
    std::function<void(platform::App&, std::string_view label, const std::optional<std::string>& title,
                       std::optional<std::uint64_t> count)>
        notify_badge;
    std::function<void(platform::App&, std::string_view label, bool live)> push_live;
};

// Reads one command's arguments by kind, in the order the caller asks.
// Every error message is the whole argument error text.
class ArgReader {
public:
    using Payload = std::variant<std::string, std::vector<std::uint8_t>>;

    ArgReader(std::string_view command, const Payload& payload);

    Result<std::string> string(std::string_view key);
    Result<std::optional<std::string>> optional_string(std::string_view key);
    Result<bool> boolean(std::string_view key);
    Result<std::optional<std::uint64_t>> optional_count(std::string_view key);
    Result<std::uint8_t> byte(std::string_view key);
    Result<double> number(std::string_view key);
    Result<std::vector<std::array<double, 5>>> zone_list(std::string_view key);

private:
    struct Parsed;
    std::string m_command;
    std::shared_ptr<const Parsed> m_parsed;
};

// "invalid args `<key>` for command `<command>`: <reason>".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The names of the seventeen commands, in table order.
std::span<const std::string_view> command_names();

// Reads one command's arguments in table order and runs nothing: the same
// reading the dispatcher does, so it can be checked without an App. The
// error is the argument error text; a name that is not a command reads nothing.
Result<void> read_arguments(std::string_view command, const ArgReader::Payload& payload);

// Text for the page as a compact JSON string, the form of every text reply;
// bytes that are not UTF-8 become U+FFFD rather than failing the reply.
std::string page_json_string(std::string_view text);

// The compact JSON records of the status commands.
std::string app_info_json(std::string_view name, std::string_view version,
                          std::string_view shell_version, std::string_view os);
std::string crypto_status_json();
std::string desktop_runtime_config_json();

class Dispatcher {
public:
    explicit Dispatcher(CommandBodies bodies);

    // Answers one call. A name that is not a command is rejected with
    // "Command <name> not found". Runs on the main thread; notify_show and
    // notify_permission continue on the worker pool.
    void dispatch(platform::App& app, platform::Invocation call,
                  std::shared_ptr<platform::Reply> reply);

private:
    CommandBodies m_bodies;
};

}  // namespace velmorin
