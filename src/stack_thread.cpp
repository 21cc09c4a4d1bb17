/*
 * Runs a callable on a new POSIX thread with the requested stack size and waits for it to finish.
 * The thread receives the address of the caller's std::function, which lives until the join.
 */
#include "stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace velmorin {

namespace {

void* thread_main(void* arg) {
    auto* body = static_cast<std::function<void()>*>(arg);
    (*body)();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(std::strerror(rc), rc);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &body);
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(std::strerror(rc), rc);
    pthread_join(thread, nullptr);
    return ok();
}

}  // namespace velmorin
