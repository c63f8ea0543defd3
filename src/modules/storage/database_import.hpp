#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/entity_reader.hpp"
#include "storage/entity_schema.hpp"

namespace korvane {

// First line of the message when a database cannot be read at all.
inline constexpr std::string_view IMPORT_ERROR_LINE = "Could not open this database read-only.";
// First line of the message when the open database cannot be copied.
inline constexpr std::string_view COPY_ERROR_LINE = "Could not export database.";

// An entity database as the read-only import presents it.
struct DatabaseImport {
    EntitySummary summary;
    std::string role;                    // as stored, "unknown", or inferred as legacy
    std::int64_t stored_characters = 0;  // `character_count`, 0 when absent or not a number
    std::optional<std::u32string> restored_source;  // the source, when it goes to the editor

    // A valid database of one of the two entity roles: its genes become the active counts.
    [[nodiscard]] bool is_valid_entity() const;
};

// True for "generated_entity" and "legacy_generated_entity".
bool is_entity_role(std::string_view role);

// The stored role, "unknown" when absent; a valid database without a role whose metadata
// holds a real `source_text` (not the seed mark) is a legacy entity.
std::string import_role(const EntitySummary& summary);

// `character_count` as an integer; absent, empty or anything but a decimal integer is 0.
std::int64_t stored_character_count(const MetadataMap& metadata);

// Reads and validates the database, infers its role and, for a valid entity of at most
// EDITOR_RESTORE_LIMIT stored characters, reads its whole source. A failure of that last read
// is not one of the import: the source is then simply not restored. Every failure of the
// summary propagates.
DatabaseImport import_database(const std::filesystem::path& path);

// Copies the file at `from` to `to` with its bytes, permission bits and access and
// modification times, replacing whatever file is at `to`. The copy is written beside the
// destination and renamed over it, so a failure leaves the destination as it was; a
// destination that is the source itself (by any name) is refused. Failures raise
// std::runtime_error with the system's message.
void copy_database_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane
