#pragma once

#include <filesystem>
#include <string_view>

namespace korvane {

// The directory that holds the running executable, absolute with symbolic links resolved. The
// build and the package put assets/ and data/ beside it.
std::filesystem::path external_base_dir();

// The directory of the application's read-only assets: the same directory as the executable.
std::filesystem::path resource_base_dir();

// resource_base_dir() joined with a relative path written with "/" separators; not tested.
std::filesystem::path resource_path(std::string_view relative);

// data/storage/databases under the application base directory, created with its parents on
// every call. A failure raises std::runtime_error with the operating system's message.
std::filesystem::path user_database_dir();

}  // namespace korvane
