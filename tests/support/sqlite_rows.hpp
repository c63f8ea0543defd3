#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace korvane::test {

// Reads databases with the bare SQLite API, independently of the code under test.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Every column of every row as text; NULL reads as "<null>". Opens the file read-only.
inline Rows query_rows(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(sql + ": " + message);
    }
    Rows rows;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row.emplace_back(
                text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
                     : std::string("<null>"));
        }
        rows.push_back(std::move(row));
    }
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + message);
    return rows;
}

// Runs SQL of the test's own on a database, creating the file when it is missing. With
// `values`, the SQL is one statement and the values are bound to it in order as text; without,
// it may be several statements. Raises std::runtime_error with SQLite's message on failure.
inline void exec_sql(const std::filesystem::path& path, const std::string& sql,
                     const std::vector<std::string>& values = {}) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    std::string failure;
    if (values.empty()) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            failure = sqlite3_errmsg(db);
    } else {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            failure = sqlite3_errmsg(db);
        } else {
            for (std::size_t i = 0; i < values.size(); ++i) {
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].data(),
                                  static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
            }
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) failure = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    if (!failure.empty()) throw std::runtime_error(sql + ": " + failure);
}

// Two-column rows (key, value) in row-id order, such as metadata or reconstruction.
inline std::vector<std::pair<std::string, std::string>> key_values(
    const std::filesystem::path& path, const std::string& table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& row : query_rows(path, "SELECT key, value FROM " + table + " ORDER BY rowid")) {
        out.emplace_back(std::move(row.at(0)), std::move(row.at(1)));
    }
    return out;
}

// The path with a SQLite side-file suffix appended ("-wal", "-shm", "-journal").
inline std::filesystem::path side_file(std::filesystem::path path, const char* suffix) {
    path += suffix;
    return path;
}

inline bool any_side_file(const std::filesystem::path& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (std::filesystem::exists(side_file(path, suffix))) return true;
    }
    return false;
}

}  // namespace korvane::test
