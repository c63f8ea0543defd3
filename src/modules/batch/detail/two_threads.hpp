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

}  // namespace korvane::detail
