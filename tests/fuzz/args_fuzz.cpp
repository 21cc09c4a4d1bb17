// Fuzzes the argument reader. The first byte picks the command (one value
// past the table names a command that does not exist), the second whether
// the payload arrives as JSON text or as raw bytes, the rest is the payload.
// The reader must answer each with a value or an argument error, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto names = velmorin::command_names();
    const std::size_t pick = data[0] % (names.size() + 1);
    const std::string_view command = pick < names.size() ? names[pick] : "no_such_command";
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto payload = (data[1] & 1) != 0
                             ? velmorin::ArgReader::Payload{std::vector<std::uint8_t>(
                                   text.begin(), text.end())}
                             : velmorin::ArgReader::Payload{std::string(text)};
    const auto read = velmorin::read_arguments(command, payload);
    if (read.has_value()) return 0;
    // Every failure names the command it was read for.
    const std::string& message = read.error().message;
    if (message.rfind("invalid args `", 0) != 0) std::abort();
    if (message.find("` for command `" + std::string(command) + "`: ") == std::string::npos)
        std::abort();
    return 0;
}
