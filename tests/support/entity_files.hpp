#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "storage/entity_writer.hpp"

namespace korvane::test {

// An entity database written by the writer, its source stored in the given chunks.
inline std::filesystem::path write_entity(const std::filesystem::path& path,
                                          const std::vector<std::u32string>& chunks) {
    EntityDatabaseWriter writer(path, "test", "TEXT");
    writer.open();
    for (const auto& chunk : chunks) writer.write_chunk(chunk);
    writer.finalize();
    writer.close(false);
    return path;
}

// Runs SQL on a new database file, for layouts the writer never makes.
inline std::filesystem::path raw_database(const std::filesystem::path& path,
                                          const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path.string());
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
    return path;
}

}  // namespace korvane::test
