// The entity database readers on databases built row by row from the input: real entities
// written by the writer and then edited, and foreign layouts with any value of any type in
// any column (numbers, text that is not UTF-8, blobs, NULLs, repeated keys, UTF-16 files,
// tables without row ids). Mutating whole files rarely gets past SQLite's own checks; this
// reaches the readers' handling of what a valid file may hold.
//
// Properties: those of entity_checks.hpp, and an entity written by the writer and left
// unchanged always validates with PASS.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "entity_checks.hpp"
#include "storage/entity_writer.hpp"

namespace {

using korvane::fuzz::remove_database;

// Metadata keys that the readers look at, and symbols, so that rows meet their like.
constexpr const char* KEYS[] = {"project",         "database_role",     "source_text",
                                "character_count", "source_sha256",     "schema_version",
                                "word_count",      "source_chunk_count"};
constexpr const char* SYMBOLS[] = {"a", "b", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "ab", ""};

// Text made of a few kinds of character, so that valid entities hold words, line ends,
// characters outside the BMP and characters that the sanitizer would remove.
std::u32string text_from(FuzzedDataProvider& p) {
    static constexpr char32_t ALPHABET[] = {U'a',      U'b',          U' ',      U'\n',
                                            U'\r',     U'-',          U'\'',     U'7',
                                            U'\u00E9', U'\U0001F600', U'\u0000', U'\uFEFF'};
    std::u32string text;
    const std::size_t n = p.ConsumeIntegralInRange<std::size_t>(0, 40);
    for (std::size_t i = 0; i < n; ++i) text.push_back(p.PickValueInArray(ALPHABET));
    return text;
}

void bind_value(FuzzedDataProvider& p, sqlite3_stmt* stmt, int index) {
    switch (p.ConsumeIntegralInRange(0, 5)) {
        case 0:
            sqlite3_bind_int64(stmt, index, p.ConsumeIntegral<std::int64_t>());
            break;
        case 1:
            sqlite3_bind_double(stmt, index, p.ConsumeFloatingPoint<double>());
            break;
        case 2: {
            const std::string bytes = p.ConsumeRandomLengthString(64);
            sqlite3_bind_text(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        }
        case 3: {
            const std::string bytes = p.ConsumeRandomLengthString(64);
            sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        }
        case 4: {
            const std::string text = korvane::to_utf8(text_from(p));
            sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            break;
        }
        default:
            sqlite3_bind_null(stmt, index);
            break;
    }
}

// Runs one statement with fuzzed values; parameter `key_at` may instead take a name from
// `names`.
void run(sqlite3* db, FuzzedDataProvider& p, const char* sql, int values, int key_at = 0,
         std::span<const char* const> names = KEYS) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return;  // no such table
    for (int i = 1; i <= values; ++i) {
        if (i == key_at && p.ConsumeBool()) {
            const char* key = names[p.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
            sqlite3_bind_text(stmt, i, key, -1, SQLITE_STATIC);
        } else {
            bind_value(p, stmt, i);
        }
    }
    sqlite3_step(stmt);  // a constraint may refuse the row: that is fine
    sqlite3_finalize(stmt);
}

void edit(sqlite3* db, FuzzedDataProvider& p) {
    const int edits = p.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < edits && p.remaining_bytes() > 0; ++i) {
        switch (p.ConsumeIntegralInRange(0, 7)) {
            case 0:
                run(db, p, "INSERT OR REPLACE INTO metadata(key, value) VALUES(?, ?)", 2, 1, KEYS);
                break;
            case 1:
                run(db, p, "INSERT OR REPLACE INTO genes(symbol, quantity) VALUES(?, ?)", 2, 1,
                    SYMBOLS);
                break;
            case 2:
                run(db, p, "INSERT OR REPLACE INTO source_chunks(sequence, text) VALUES(?, ?)", 2);
                break;
            case 3:
                run(db, p, "INSERT OR REPLACE INTO reconstruction(key, value) VALUES(?, ?)", 2);
                break;
            case 4:
                run(db, p, "UPDATE genes SET quantity = ? WHERE rowid = ?", 2);
                break;
            case 5:
                run(db, p, "UPDATE source_chunks SET text = ? WHERE rowid = ?", 2);
                break;
            case 6:
                run(db, p, "DELETE FROM genes WHERE rowid = ?", 1);
                break;
            default:
                run(db, p, "UPDATE metadata SET value = ? WHERE key = ?", 2, 2, KEYS);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto path = korvane::fuzz::scratch_path(".db");
    remove_database(path);
    FuzzedDataProvider p(data, size);
    const auto layout = p.ConsumeIntegral<std::uint8_t>();

    bool untouched_entity = false;
    if (layout & 1) {
        // A real entity, perhaps edited afterwards.
        korvane::EntityDatabaseWriter writer(path, "fuzz", "TEXT");
        writer.open();
        const int chunks = p.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < chunks; ++i) writer.write_chunk(text_from(p));
        writer.finalize();
        writer.close(false);
        untouched_entity = p.ConsumeBool();
    }
    if (!untouched_entity) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            remove_database(path);
            return 0;
        }
        sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr,
                     nullptr);
        if (!(layout & 1)) {
            if (layout & 2)
                sqlite3_exec(db, "PRAGMA encoding='UTF-16le'", nullptr, nullptr, nullptr);
            // Foreign layouts: the columns the readers use, without types or constraints.
            if (layout & 4)
                sqlite3_exec(db, "CREATE TABLE metadata(key, value)", nullptr, nullptr, nullptr);
            if (layout & 8)
                sqlite3_exec(db, "CREATE TABLE genes(symbol, quantity)", nullptr, nullptr, nullptr);
            if (layout & 16)
                sqlite3_exec(db, "CREATE TABLE reconstruction(key, value)", nullptr, nullptr,
                             nullptr);
            if (layout & 32) {
                sqlite3_exec(db,
                             layout & 64
                                 ? "CREATE TABLE source_chunks(sequence INTEGER PRIMARY KEY, "
                                   "text) WITHOUT ROWID"
                                 : "CREATE TABLE source_chunks(sequence INTEGER PRIMARY KEY, text)",
                             nullptr, nullptr, nullptr);
            }
        }
        edit(db, p);
        sqlite3_close(db);
    }

    const std::string verdict = korvane::fuzz::check_entity_readers(path);
    if (untouched_entity) {
        FUZZ_CHECK(verdict == korvane::reader_message::PASS,
                   "an entity fresh from the writer does not validate: " + verdict);
    }
    remove_database(path);
    return 0;
}
