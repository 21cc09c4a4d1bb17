// The invoke bridge: a page calls window.__velmorin.invoke(name, args) and
// gets a promise settled with the reply.
//
// Contract: the backend delivers every call on the main thread with the real
// label of the sending web view and the origin of the sending top-level
// document. A Reply may be settled from any thread, exactly once; the backend
// carries the answer back to the page on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velmorin::platform {

class App;

struct Invocation {
    std::string command;
    // JSON text of the argument object, or a raw byte payload.
    std::variant<std::string, std::vector<std::uint8_t>> payload;
    std::string label;
    std::string origin;
};

class Reply {
public:
    virtual ~Reply() = default;
    // JSON text of the value.
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string json) = 0;
};

using CommandHandler = std::function<void(App&, Invocation, std::shared_ptr<Reply>)>;

}  // namespace velmorin::platform
