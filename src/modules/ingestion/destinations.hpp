#pragma once

#include <filesystem>
#include <vector>

namespace korvane {

// The name proposed for a document's database: `database_dir` joined with the safe form of the
// document's stem and ".db".
std::filesystem::path suggested_database_path(const std::filesystem::path& source,
                                              const std::filesystem::path& database_dir);

// A chosen database name with ".db" as its suffix: ".db" in any letter case is kept, any other
// suffix is replaced, a name without one gets ".db" appended (mydata.sqlite -> mydata.db,
// archive.tar.gz -> archive.tar.db, report.DB unchanged).
std::filesystem::path with_database_suffix(const std::filesystem::path& chosen);

// One database path in `database_dir` for each source, in order, none of them naming an entry
// that exists there already or a path given to an earlier source: the safe stem with ".db",
// else the stem with "_2.db", "_3.db" and so on. Names compare exactly, case included.
std::vector<std::filesystem::path> directory_database_paths(
    const std::vector<std::filesystem::path>& sources, const std::filesystem::path& database_dir);

}  // namespace korvane
