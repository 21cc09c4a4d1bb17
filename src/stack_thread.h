// Running a piece of work on a thread with a stack of a given size.
#pragma once

#include <cstddef>
#include <functional>

#include "result.h"

namespace velmorin {

// Starts a thread with the stack size, runs the body there and joins it.
// Fails when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace velmorin
