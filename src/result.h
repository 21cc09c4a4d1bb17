// A small error-value type shaped like std::expected. Failures travel as
// values between modules; no exception crosses a module boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmorin {

struct Error {
    std::string message;
    // Zero unless a caller needs to branch on the kind of failure.
    int code = 0;
};

inline Error make_error(std::string message, int code = 0) {
    return Error{std::move(message), code};
}

// Holds exactly one of a value or an Error. Both constructors are implicit, so a function
// returning Result<T> can return a T or make_error(...) directly.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }

    // Precondition for every value() overload: has_value() must be true, because std::get throws
    // std::bad_variant_access when the variant holds the Error.
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }

    // Precondition: has_value() must be false. The rvalue overload moves the error out, as the
    // macros below do.
    const Error& error() const& { return std::get<1>(m_state); }
    Error&& error() && { return std::get<1>(std::move(m_state)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> m_state;
};

// Default construction means success. m_error stays default-built and means something only when
// m_failed is set.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    void value() const {}

    const Error& error() const& { return m_error; }
    Error&& error() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed = false;
};

inline Result<void> ok() { return {}; }

}  // namespace velmorin

// Portable early returns for functions that return a Result.
#define VELMORIN_CONCAT_INNER(a, b) a##b
// The extra macro level lets __LINE__ expand to a number before pasting, which gives names like
// velmorin_result_42.
#define VELMORIN_CONCAT(a, b) VELMORIN_CONCAT_INNER(a, b)

#define RETURN_IF_ERROR(expr)                                   \
    do {                                                        \
        auto velmorin_result_ = (expr);                         \
        if (!velmorin_result_.has_value())                      \
            return std::move(velmorin_result_).error();         \
    } while (false)

#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                   \
    auto tmp = (expr);                                          \
    if (!tmp.has_value()) return std::move(tmp).error();        \
    lhs = std::move(tmp).value()

// Not wrapped in do/while because lhs must stay declared in the enclosing scope. It therefore
// needs braces as the body of an if, and only one use fits on each source line.
#define ASSIGN_OR_RETURN(lhs, expr) \
    ASSIGN_OR_RETURN_IMPL(VELMORIN_CONCAT(velmorin_result_, __LINE__), lhs, expr)
