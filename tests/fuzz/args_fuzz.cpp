// Fuzzes the argument reader: the input is "<command>\n<payload>". The
// payload goes to the named command and to every command, as JSON text and
// as a raw byte payload; the reader must answer each with a value or an
// argument error, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

void check(std::string_view command, const velmorin::ArgReader::Payload& payload) {
    const auto read = velmorin::read_arguments(command, payload);
    if (read.has_value()) return;
    // Every failure names the command it was read for.
    const std::string& message = read.error().message;
    if (message.rfind("invalid args `", 0) != 0) std::abort();
    if (message.find("` for command `" + std::string(command) + "`: ") == std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\n');
    const std::string_view command = split == std::string_view::npos ? "" : input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

    const velmorin::ArgReader::Payload as_text{std::string(text)};
    const velmorin::ArgReader::Payload as_bytes{
        std::vector<std::uint8_t>(text.begin(), text.end())};

    check(command, as_text);
    for (const auto name : velmorin::command_names()) {
        check(name, as_text);
        check(name, as_bytes);
    }
    return 0;
}
