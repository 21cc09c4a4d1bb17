#include "commands.h"

#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmorin {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Page-supplied text may hold any bytes; a lone bad byte must not stop a reply.
template <class J>
std::string compact(const J& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr std::string_view kNull = "null";

// What a reader found, in the words of its "invalid type" and "invalid value" reasons.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + compact(value) + "`";
        case Json::value_t::number_float:
            return "floating point `" + compact(value) + "`";
        case Json::value_t::string:
            return "string " + compact(value);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unknown value";
    }
}

Error invalid_type(std::string_view command, std::string_view key, const Json& found,
                   std::string_view expected) {
    return make_error(argument_error(
        command, key, "invalid type: " + describe(found) + ", expected " + std::string(expected)));
}

Error invalid_value(std::string_view command, std::string_view key, const Json& found,
                    std::string_view expected) {
    return make_error(argument_error(
        command, key, "invalid value: " + describe(found) + ", expected " + std::string(expected)));
}

// A whole number as the reader wrote it: nlohmann keeps integers apart from
// anything written with a fraction or exponent; "-0" arrives as a signed integer.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

std::optional<WholeNumber> whole_number(const Json& value) {
    if (value.is_number_unsigned()) return WholeNumber{false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return WholeNumber{false, static_cast<std::uint64_t>(signed_value)};
        return WholeNumber{true, 0};
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not Unicode.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

OrderedJson env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !valid_utf8(value)) return nullptr;
    return std::string(value);
}

// The argument object of one call, parsed once and shared by the readers.
struct ParsedPayload {
    enum class Shape { Map, Bytes, NotMap };
    Shape shape = Shape::Map;
    Json map;
    // What the payload held when it was no argument object.
    std::string found;
};

// The member for a key, or a null pointer when it is absent. A payload that is
// no argument object fails every key.
Result<const Json*> find_member(const std::string& command, const ParsedPayload& parsed,
                                std::string_view key) {
    switch (parsed.shape) {
        case ParsedPayload::Shape::Bytes:
            return make_error(argument_error(command, key,
                                             "command " + command + " expected a value for key " +
                                                 std::string(key) +
                                                 " but the IPC call used a bytes payload"));
        case ParsedPayload::Shape::NotMap:
            return make_error(
                argument_error(command, key, "invalid type: " + parsed.found + ", expected a map"));
        case ParsedPayload::Shape::Map:
            break;
    }
    const auto it = parsed.map.find(key);
    if (it == parsed.map.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

Error missing_key(const std::string& command, std::string_view key) {
    return make_error(argument_error(
        command, key, "command " + command + " missing required key " + std::string(key)));
}

}  // namespace

std::string page_json_string(std::string_view text) {
    return compact(Json(std::string(text)));
}

struct ArgReader::Parsed : ParsedPayload {};

ArgReader::ArgReader(std::string_view command, const Payload& payload) : m_command(command) {
    auto parsed = std::make_shared<Parsed>();
    if (const auto* text = std::get_if<std::string>(&payload)) {
        Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            parsed->shape = Parsed::Shape::NotMap;
            parsed->found = "text that is not JSON";
        } else if (!value.is_object()) {
            parsed->shape = Parsed::Shape::NotMap;
            parsed->found = describe(value);
        } else {
            parsed->map = std::move(value);
        }
    } else {
        parsed->shape = Parsed::Shape::Bytes;
    }
    m_parsed = std::move(parsed);
}

Result<std::string> ArgReader::string(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr) return missing_key(m_command, key);
    if (!member->is_string()) return invalid_type(m_command, key, *member, "a string");
    return member->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) return invalid_type(m_command, key, *member, "a string or null");
    return std::optional<std::string>(member->get<std::string>());
}

Result<bool> ArgReader::boolean(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr) return missing_key(m_command, key);
    if (!member->is_boolean()) return invalid_type(m_command, key, *member, "a boolean");
    return member->get<bool>();
}

Result<std::optional<std::uint64_t>> ArgReader::optional_count(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr || member->is_null()) return std::optional<std::uint64_t>();
    const auto whole = whole_number(*member);
    if (!whole) return invalid_type(m_command, key, *member, "u64 or null");
    if (whole->negative) return invalid_value(m_command, key, *member, "u64");
    return std::optional<std::uint64_t>(whole->magnitude);
}

Result<std::uint8_t> ArgReader::byte(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr) return missing_key(m_command, key);
    const auto whole = whole_number(*member);
    if (!whole) return invalid_type(m_command, key, *member, "u8");
    if (whole->negative || whole->magnitude > 255)
        return invalid_value(m_command, key, *member, "u8");
    return static_cast<std::uint8_t>(whole->magnitude);
}

Result<double> ArgReader::number(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr) return missing_key(m_command, key);
    if (!member->is_number()) return invalid_type(m_command, key, *member, "a number");
    return member->get<double>();
}

Result<std::vector<std::array<double, 5>>> ArgReader::zone_list(std::string_view key) {
    ASSIGN_OR_RETURN(const Json* member, find_member(m_command, *m_parsed, key));
    if (member == nullptr) return missing_key(m_command, key);
    if (!member->is_array()) return invalid_type(m_command, key, *member, "a list of zones");
    constexpr std::string_view kZone = "an array of 5 numbers";
    std::vector<std::array<double, 5>> zones;
    zones.reserve(member->size());
    for (const Json& element : *member) {
        if (!element.is_array()) return invalid_type(m_command, key, element, kZone);
        if (element.size() != 5) {
            return make_error(argument_error(m_command, key,
                                             "invalid length " + std::to_string(element.size()) +
                                                 ", expected " + std::string(kZone)));
        }
        std::array<double, 5> zone{};
        for (std::size_t i = 0; i < zone.size(); ++i) {
            if (!element[i].is_number())
                return invalid_type(m_command, key, element[i], "a number");
            zone[i] = element[i].get<double>();
        }
        zones.push_back(zone);
    }
    return zones;
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

namespace {

constexpr std::array<std::string_view, 17> kCommandNames = {
    "ping",          "app_info",        "crypto_status", "desktop_runtime_config", "focus_window",
    "notify_show",   "notify_close",    "notify_clear",  "notify_permission",      "notify_badge",
    "push_live",     "push_take",       "push_token",    "titlebar_zones",         "titlebar_page",
    "titlebar_room", "download_reveal",
};

enum class Command {
    Ping,
    AppInfo,
    CryptoStatus,
    DesktopRuntimeConfig,
    FocusWindow,
    NotifyShow,
    NotifyClose,
    NotifyClear,
    NotifyPermission,
    NotifyBadge,
    PushLive,
    PushTake,
    PushToken,
    TitlebarZones,
    TitlebarPage,
    TitlebarRoom,
    DownloadReveal,
};

std::optional<Command> find_command(std::string_view name) {
    for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
        if (kCommandNames[i] == name) return static_cast<Command>(i);
    }
    return std::nullopt;
}

// The readers of the commands that take arguments, each in table order. The
// dispatcher and read_arguments share them, so the checked reading is the real one.

Result<std::string> read_ping(ArgReader& args) {
    return args.string("nonce");
}
Result<std::string> read_notify_close(ArgReader& args) {
    return args.string("id");
}
Result<std::optional<std::string>> read_notify_clear(ArgReader& args) {
    return args.optional_string("tag");
}
Result<bool> read_notify_permission(ArgReader& args) {
    return args.boolean("request");
}
Result<bool> read_push_live(ArgReader& args) {
    return args.boolean("live");
}
Result<std::vector<std::array<double, 5>>> read_titlebar_zones(ArgReader& args) {
    return args.zone_list("zones");
}
Result<std::string> read_download_reveal(ArgReader& args) {
    return args.string("id");
}

Result<NotifyShowArgs> read_notify_show(ArgReader& args) {
    NotifyShowArgs out;
    ASSIGN_OR_RETURN(out.id, args.string("id"));
    ASSIGN_OR_RETURN(out.title, args.string("title"));
    ASSIGN_OR_RETURN(out.body, args.string("body"));
    ASSIGN_OR_RETURN(out.tag, args.optional_string("tag"));
    ASSIGN_OR_RETURN(out.silent, args.boolean("silent"));
    ASSIGN_OR_RETURN(out.message, args.optional_string("message"));
    return out;
}

struct BadgeArgs {
    std::optional<std::string> title;
    std::optional<std::uint64_t> count;
};

Result<BadgeArgs> read_notify_badge(ArgReader& args) {
    BadgeArgs out;
    ASSIGN_OR_RETURN(out.title, args.optional_string("title"));
    ASSIGN_OR_RETURN(out.count, args.optional_count("count"));
    return out;
}

Result<void> read_titlebar_page(ArgReader& args) {
    RETURN_IF_ERROR(args.byte("marker"));
    RETURN_IF_ERROR(args.number("row"));
    return ok();
}

template <class T>
Result<void> drop_value(Result<T> result) {
    if (!result.has_value()) return std::move(result).error();
    return ok();
}

Result<void> read_command(Command command, ArgReader& args) {
    switch (command) {
        case Command::Ping:
            return drop_value(read_ping(args));
        case Command::NotifyShow:
            return drop_value(read_notify_show(args));
        case Command::NotifyClose:
            return drop_value(read_notify_close(args));
        case Command::NotifyClear:
            return drop_value(read_notify_clear(args));
        case Command::NotifyPermission:
            return drop_value(read_notify_permission(args));
        case Command::NotifyBadge:
            return drop_value(read_notify_badge(args));
        case Command::PushLive:
            return drop_value(read_push_live(args));
        case Command::TitlebarZones:
            return drop_value(read_titlebar_zones(args));
        case Command::TitlebarPage:
            return read_titlebar_page(args);
        case Command::DownloadReveal:
            return drop_value(read_download_reveal(args));
        case Command::AppInfo:
        case Command::CryptoStatus:
        case Command::DesktopRuntimeConfig:
        case Command::FocusWindow:
        case Command::PushTake:
        case Command::PushToken:
        case Command::TitlebarRoom:
            return ok();
    }
    return ok();
}

std::string titlebar_room_json() {
    // The window's own frame carries the controls here: the page keeps no room for them.
    return compact(OrderedJson::array({0.0, 0.0, 0.0, false}));
}

void run_notify_show(
    const std::function<Result<void>(platform::App&, std::string_view, NotifyShowArgs)>& body,
    platform::App& app, const platform::Invocation& call, platform::Reply& reply) {
    ArgReader args(call.command, call.payload);
    auto read = read_notify_show(args);
    if (!read.has_value()) return reply.reject(page_json_string(read.error().message));
    if (!body) return reply.reject(page_json_string("notifications are not available"));
    auto shown = body(app, call.label, std::move(read).value());
    if (!shown.has_value()) return reply.reject(page_json_string(shown.error().message));
    reply.resolve(std::string(kNull));
}

void run_notify_permission(
    const std::function<std::string(platform::App&, std::string_view, bool)>& body,
    platform::App& app, const platform::Invocation& call, platform::Reply& reply) {
    ArgReader args(call.command, call.payload);
    auto request = read_notify_permission(args);
    if (!request.has_value()) return reply.reject(page_json_string(request.error().message));
    // Only the main window is ever served; other windows never reach the body.
    if (!body || call.label != "main") return reply.resolve(page_json_string("denied"));
    reply.resolve(page_json_string(body(app, call.label, request.value())));
}

}  // namespace

std::span<const std::string_view> command_names() {
    return kCommandNames;
}

Result<void> read_arguments(std::string_view command, const ArgReader::Payload& payload) {
    const auto found = find_command(command);
    if (!found) return ok();
    ArgReader args(command, payload);
    return read_command(*found, args);
}

std::string app_info_json(std::string_view name, std::string_view version,
                          std::string_view shell_version, std::string_view os) {
    OrderedJson record = OrderedJson::object();
    record["name"] = std::string(name);
    record["version"] = std::string(version);
    record["mode"] = "server_readable";
    record["shell"] = std::string(shell_version);
    record["os"] = std::string(os);
    record["arch"] = "x86_64";
    return compact(record);
}

std::string crypto_status_json() {
    OrderedJson record = OrderedJson::object();
    record["provisioned"] = false;
    record["mode"] = "server_readable";
    record["note"] = "E2E lands in R2; private keys will live host-side, never in the WebView.";
    return compact(record);
}

std::string desktop_runtime_config_json() {
    // Read at every call: the page may ask again after the environment changed.
    OrderedJson record = OrderedJson::object();
    record["backend"] = env_text("QUENNET_BACKEND");
    record["ws"] = env_text("QUENNET_WS");
    return compact(record);
}

Dispatcher::Dispatcher(CommandBodies bodies) : m_bodies(std::move(bodies)) {}

void Dispatcher::dispatch(platform::App& app, platform::Invocation call,
                          std::shared_ptr<platform::Reply> reply) {
    const auto command = find_command(call.command);
    if (!command) return reply->reject(page_json_string("Command " + call.command + " not found"));

    // These two wait on the notification server; the main thread must not.
    if (*command == Command::NotifyShow) {
        app.loop().spawn([body = m_bodies.notify_show, &app, call = std::move(call), reply] {
            run_notify_show(body, app, call, *reply);
        });
        return;
    }
    if (*command == Command::NotifyPermission) {
        app.loop().spawn([body = m_bodies.notify_permission, &app, call = std::move(call), reply] {
            run_notify_permission(body, app, call, *reply);
        });
        return;
    }

    ArgReader args(call.command, call.payload);
    const std::string_view label = call.label;
    switch (*command) {
        case Command::Ping: {
            auto nonce = read_ping(args);
            if (!nonce.has_value()) return reply->reject(page_json_string(nonce.error().message));
            return reply->resolve(page_json_string("pong:" + nonce.value()));
        }
        case Command::AppInfo:
            return reply->resolve(app_info_json(app.config().product_name, app.config().version,
                                                app.shell_version(), app.os_name()));
        case Command::CryptoStatus:
            return reply->resolve(crypto_status_json());
        case Command::DesktopRuntimeConfig:
            return reply->resolve(desktop_runtime_config_json());
        case Command::FocusWindow:
            if (m_bodies.focus_window) m_bodies.focus_window(app, label);
            return reply->resolve(std::string(kNull));
        case Command::NotifyClose: {
            auto id = read_notify_close(args);
            if (!id.has_value()) return reply->reject(page_json_string(id.error().message));
            if (m_bodies.notify_close) m_bodies.notify_close(app, label, id.value());
            return reply->resolve(std::string(kNull));
        }
        case Command::NotifyClear: {
            auto tag = read_notify_clear(args);
            if (!tag.has_value()) return reply->reject(page_json_string(tag.error().message));
            if (m_bodies.notify_clear) m_bodies.notify_clear(app, label, tag.value());
            return reply->resolve(std::string(kNull));
        }
        case Command::NotifyBadge: {
            auto badge = read_notify_badge(args);
            if (!badge.has_value()) return reply->reject(page_json_string(badge.error().message));
            if (m_bodies.notify_badge)
                m_bodies.notify_badge(app, label, badge.value().title, badge.value().count);
            return reply->resolve(std::string(kNull));
        }
        case Command::PushLive: {
            auto live = read_push_live(args);
            if (!live.has_value()) return reply->reject(page_json_string(live.error().message));
            if (m_bodies.push_live) m_bodies.push_live(app, label, live.value());
            return reply->resolve(std::string(kNull));
        }
        case Command::TitlebarRoom:
            return reply->resolve(titlebar_room_json());
        case Command::PushTake:
        case Command::PushToken:
        case Command::TitlebarZones:
        case Command::TitlebarPage:
        case Command::DownloadReveal: {
            // Checked like any other call, then dropped: these have no effect on this platform.
            auto checked = read_command(*command, args);
            if (!checked.has_value()) return reply->reject(page_json_string(checked.error().message));
            return reply->resolve(std::string(kNull));
        }
        case Command::NotifyShow:
        case Command::NotifyPermission:
            // Answered on the worker pool above.
            return;
    }
}

}  // namespace velmorin
