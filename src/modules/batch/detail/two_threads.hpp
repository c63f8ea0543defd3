#pragma once

#include <exception>
#include <thread>

namespace korvane::detail {

// Runs task(0) here and task(1) on a second thread, and raises what either raised (task(0)'s
// first). Returns once both have ended.
template <class Task>
void on_two_threads(Task&& task) {
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            task(1);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        task(0);
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failure) std::rethrow_exception(failure);
}

// task(0) and task(1): on two threads where `shared`, else one after the other here.
template <class Task>
void on_two_threads_if(bool shared, Task&& task) {
    if (shared) {
        on_two_threads(task);
    } else {
        task(0);
        task(1);
    }
}

}  // namespace korvane::detail
