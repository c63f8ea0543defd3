/*
 * Derives the application's directories from the location of the running executable, so assets and
 * databases follow the program when it is moved, whatever the working directory.
 */
#include "base/app_paths.hpp"

#include <stdexcept>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

fs::path external_base_dir() {
    std::error_code ec;
    // The link is resolved to the real file; the error code keeps a failure from throwing, so the
    // fallback can apply.
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    // Without procfs the working directory is the best guess left.
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path resource_base_dir() { return external_base_dir(); }

fs::path resource_path(std::string_view relative) {
    return resource_base_dir() / fs::path(relative);
}

fs::path user_database_dir() {
    const fs::path dir = external_base_dir() / "data" / "storage" / "databases";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        throw std::runtime_error(ec.message() + ": '" + dir.string() + "'");
    }
    if (!fs::is_directory(dir, ec)) {
        throw std::runtime_error(std::make_error_code(std::errc::not_a_directory).message() +
                                 ": '" + dir.string() + "'");
    }
    return dir;
}

}  // namespace korvane
