// Builds the seed database from its SQL script: make_seed_db SCRIPT.sql OUT.db
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sqlite3.h>

// Returns 2 for wrong usage and 1 when the script cannot be read or run.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_seed_db SCRIPT.sql OUT.db\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    std::stringstream script;
    script << in.rdbuf();

    const std::filesystem::path out = argv[2];
    const std::filesystem::path tmp = out.string() + ".tmp";
    std::filesystem::create_directories(out.parent_path());
    // A leftover temporary file would be opened as an existing database, and the script would run
    // on top of its tables.
    std::filesystem::remove(tmp);

    sqlite3* db = nullptr;
    int rc = sqlite3_open(tmp.c_str(), &db);
    char* error = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // `error` is null if the open itself failed; the handle then supplies the text.
        std::cerr << "seed database: " << (error ? error : sqlite3_errmsg(db)) << '\n';
        sqlite3_free(error);
        sqlite3_close(db);
        std::filesystem::remove(tmp);
        return 1;
    }
    sqlite3_close(db);
    // Renamed only after a complete run and a close, so a failing script leaves an earlier OUT.db
    // untouched.
    std::filesystem::rename(tmp, out);
    return 0;
}
