#include "ingestion/destinations.hpp"

#include <set>
#include <string>
#include <system_error>

#include "text/file_names.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

std::string _safe_stem(const fs::path& source) {
    return safe_filename(from_utf8_replacing(file_stem(source.filename().string())));
}

// Any entry counts, a directory or a dangling link included: each would stop the writer or
// be replaced by it.
bool _entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path suggested_database_path(const fs::path& source, const fs::path& database_dir) {
    return database_dir / (_safe_stem(source) + ".db");
}

fs::path with_database_suffix(const fs::path& chosen) {
    const std::string name = chosen.filename().string();
    if (lower_suffix(name) == ".db") return chosen;
    return chosen.parent_path() / (file_stem(name) + ".db");
}

std::vector<fs::path> directory_database_paths(const std::vector<fs::path>& sources,
                                               const fs::path& database_dir) {
    std::set<std::string> reserved;
    std::vector<fs::path> destinations;
    destinations.reserve(sources.size());
    for (const fs::path& source : sources) {
        const std::string base = _safe_stem(source);
        std::string candidate = base + ".db";
        for (long long n = 2; _entry_exists(database_dir / candidate) || reserved.count(candidate);
             ++n) {
            candidate = base + "_" + std::to_string(n) + ".db";
        }
        reserved.insert(candidate);
        destinations.push_back(database_dir / candidate);
    }
    return destinations;
}

}  // namespace korvane
