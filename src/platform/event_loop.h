// The main thread's event loop and the worker pool.
//
// Contract: everything that touches a window, web view, tray, menu or dialog
// runs on the main thread. Other threads reach it only through post(). Tasks
// posted from one thread run in the order they were posted.
#pragma once

#include <functional>

namespace velmorin::platform {

using Task = std::function<void()>;

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Queues a task for the main thread; callable from any thread. Returns
    // false when the loop can no longer take tasks (it has ended), in which
    // case the task is dropped.
    virtual bool post(Task task) = 0;

    // Runs a task on the worker pool; callable from any thread. Worker tasks
    // never touch a window; they post back to the main thread.
    virtual void spawn(Task task) = 0;

    // Asks the loop to exit with the code; callable from any thread. The exit
    // event then reaches the run-event hooks in registration order and the
    // process ends with the code. Returns false when the request could not
    // be delivered to the loop.
    virtual bool request_exit(int code) = 0;

    virtual bool on_main_thread() const = 0;
};

}  // namespace velmorin::platform
