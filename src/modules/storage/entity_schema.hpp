#pragma once

// The schema-6 entity database format, shared by the writer and the readers: constants,
// metadata keys, roles, table definitions and the messages of the readers' own checks.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/version.hpp"

namespace korvane {

inline constexpr int SCHEMA_VERSION = 6;
inline constexpr std::string_view PROJECT_NAME = "KORVANE";
inline constexpr std::string_view PROJECT_VERSION = KORVANE_VERSION;
// The `project` values readers accept, compared exactly.
inline constexpr std::array<std::string_view, 3> SUPPORTED_PROJECT_NAMES = {"Halvorn X", "KORVANE",
                                                                            "Halvorn_X"};

// Characters of a summary's preview, and the longest source put back into the editor.
inline constexpr std::size_t PREVIEW_LIMIT = 32'768;
inline constexpr std::size_t EDITOR_RESTORE_LIMIT = 2'097'152;

// Values of `database_role`. Only the first is ever stored by this system; the last two are
// inferred by readers.
inline constexpr std::string_view ROLE_GENERATED_ENTITY = "generated_entity";
inline constexpr std::string_view ROLE_SEED_READ_ONLY = "seed_read_only";
inline constexpr std::string_view ROLE_LEGACY_GENERATED_ENTITY = "legacy_generated_entity";
inline constexpr std::string_view ROLE_UNKNOWN = "unknown";
// A `source_text` of exactly this marks a seed database too.
inline constexpr std::string_view SEED_SOURCE_TEXT = "SEED";

inline constexpr std::string_view SOURCE_STORAGE_CHUNKED = "chunked";
inline constexpr std::string_view DEFAULT_SOURCE_TYPE = "TEXT";
inline constexpr std::string_view MANUAL_INPUT_SOURCE_NAME = "manual_input";

inline constexpr std::string_view TABLE_METADATA = "metadata";
inline constexpr std::string_view TABLE_GENES = "genes";
inline constexpr std::string_view TABLE_RECONSTRUCTION = "reconstruction";
inline constexpr std::string_view TABLE_SOURCE_CHUNKS = "source_chunks";

// The four tables, in the order they are created.
inline constexpr std::array<std::string_view, 4> SCHEMA_TABLE_DDL = {
    "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE genes (symbol TEXT PRIMARY KEY, quantity INTEGER NOT NULL CHECK(quantity > 0), "
    "codepoint INTEGER NOT NULL, symbol_type TEXT NOT NULL)",
    "CREATE TABLE reconstruction (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE source_chunks (sequence INTEGER PRIMARY KEY, text TEXT NOT NULL)",
};

namespace metadata_key {
inline constexpr std::string_view PROJECT = "project";
inline constexpr std::string_view PROJECT_VERSION = "project_version";
inline constexpr std::string_view SCHEMA_VERSION = "schema_version";
inline constexpr std::string_view DATABASE_ROLE = "database_role";
inline constexpr std::string_view SOURCE_STORAGE = "source_storage";
inline constexpr std::string_view SOURCE_NAME = "source_name";
inline constexpr std::string_view SOURCE_TYPE = "source_type";
inline constexpr std::string_view SOURCE_SHA256 = "source_sha256";
inline constexpr std::string_view SOURCE_CHUNK_COUNT = "source_chunk_count";
inline constexpr std::string_view CHARACTER_COUNT = "character_count";
inline constexpr std::string_view UNIQUE_SYMBOL_COUNT = "unique_symbol_count";
inline constexpr std::string_view VARIATION_MODE = "variation_mode";
inline constexpr std::string_view VARIATION_COUNT = "variation_count";
inline constexpr std::string_view VARIATION_LOG10 = "variation_log10";
inline constexpr std::string_view VARIATION_DIGITS = "variation_digits";
inline constexpr std::string_view WORD_COUNT = "word_count";
inline constexpr std::string_view LINE_COUNT = "line_count";
inline constexpr std::string_view SANITIZER_VERSION = "sanitizer_version";
inline constexpr std::string_view CASE_SENSITIVE = "case_sensitive";
inline constexpr std::string_view SPACE_SIGNIFICANT = "space_significant";
inline constexpr std::string_view UNSUPPORTED_CHARACTERS_REMOVED = "unsupported_characters_removed";
// Not written by the writer itself: the older layout's whole source, and the ingestion's mark.
inline constexpr std::string_view SOURCE_TEXT = "source_text";
inline constexpr std::string_view INGESTION_COMPLETE = "ingestion_complete";
}  // namespace metadata_key

// The keys every writer stores, in the order of their rows.
inline constexpr std::array<std::string_view, 21> WRITER_METADATA_KEYS = {
    metadata_key::PROJECT,
    metadata_key::PROJECT_VERSION,
    metadata_key::SCHEMA_VERSION,
    metadata_key::DATABASE_ROLE,
    metadata_key::SOURCE_STORAGE,
    metadata_key::SOURCE_NAME,
    metadata_key::SOURCE_TYPE,
    metadata_key::SOURCE_SHA256,
    metadata_key::SOURCE_CHUNK_COUNT,
    metadata_key::CHARACTER_COUNT,
    metadata_key::UNIQUE_SYMBOL_COUNT,
    metadata_key::VARIATION_MODE,
    metadata_key::VARIATION_COUNT,
    metadata_key::VARIATION_LOG10,
    metadata_key::VARIATION_DIGITS,
    metadata_key::WORD_COUNT,
    metadata_key::LINE_COUNT,
    metadata_key::SANITIZER_VERSION,
    metadata_key::CASE_SENSITIVE,
    metadata_key::SPACE_SIGNIFICANT,
    metadata_key::UNSUPPORTED_CHARACTERS_REMOVED,
};

// Text keys to text values in a meaningful order: metadata as stored, a reconstruction
// result, extra metadata for a writer.
using TextMap = std::vector<std::pair<std::string, std::string>>;

// Messages of the readers' own checks; they reach the user as they stand.
namespace reader_message {
inline constexpr std::string_view NOT_AN_ENTITY = "not a KORVANE/Halvorn X entity database";
inline constexpr std::string_view UNSUPPORTED_PROJECT = "unsupported entity project: ";
inline constexpr std::string_view SEED_DATABASE = "seed database";
inline constexpr std::string_view MISSING_SOURCE_TEXT = "missing source text";
inline constexpr std::string_view INTEGRITY_MISMATCH = "gene/source integrity mismatch";
inline constexpr std::string_view PASS = "PASS";
}  // namespace reader_message

// Stored metadata, key to value. Byte order of UTF-8 keys is their code-point order, so the
// map iterates as the import report lists them. A key stored twice keeps its last value.
using MetadataMap = std::map<std::string, std::string, std::less<>>;

}  // namespace korvane
