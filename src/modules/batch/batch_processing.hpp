#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "base/stop_token.hpp"
#include "batch/batch_result.hpp"
#include "storage/entity_schema.hpp"

namespace korvane {

// Suffixes that mark a database file, compared in lower case.
inline constexpr std::array<std::string_view, 3> DB_SUFFIXES = {".db", ".sqlite", ".sqlite3"};
bool has_db_suffix(std::string_view file_name);

// The database's role ("unknown" when it has none); raises FormatError "seed database" for a
// seed database.
std::string _read_role(const std::filesystem::path& path);
// The same from the database's metadata.
std::string role_of(const MetadataMap& metadata);

// What a database says of its source, against which a verifying batch checks it as it streams.
struct StoredSource {
    std::string digest;      // SHA-256, hexadecimal
    std::string characters;  // the character count, as stored
};
// Raises std::runtime_error "cannot be verified: ..." when the database holds either not.
StoredSource read_stored_source(const std::filesystem::path& path);
// The same from the database's metadata.
StoredSource stored_source_of(const MetadataMap& metadata);

// Checks a source against its stored digest and character count while it streams: every piece
// read goes through feed(), and finish() raises std::runtime_error "source altered: ..." when
// what was read differs from what the database says.
class SourceCheck {
  public:
    // Reads what the database says (read_stored_source, and its failure).
    explicit SourceCheck(const std::filesystem::path& path) : stored_(read_stored_source(path)) {}
    explicit SourceCheck(StoredSource stored) : stored_(std::move(stored)) {}
    void feed(std::string_view piece);
    void finish() const;

  private:
    StoredSource stored_;
    Sha256 digest_;
    std::uint64_t characters_ = 0;
};

struct BatchAnalysisOptions {
    // Recompute each source's SHA-256 and character count while it streams, and skip a
    // database whose source no longer matches its stored metadata (altered after it was
    // written), as a database that cannot be read is skipped.
    bool verify_sources = false;
    // The most bytes the batch's pair and triple tables may take, in place of what the system
    // has available (for tests). Unset, KORVANE_BATCH_MEMORY_LIMIT may name it.
    std::optional<std::uint64_t> memory_limit;
};

// The paths as the batch takes them: each made absolute and resolved as far as it exists, later
// duplicates dropped, the order kept.
std::vector<std::filesystem::path> resolve_batch_paths(
    const std::vector<std::filesystem::path>& paths);

// Analyses many databases: duplicates (by resolved path) are dropped, every database that
// cannot be analysed is listed in `skipped` with its reason, and nothing of it is counted.
// A batch whose tables would outgrow the memory available fails as a whole with "Not enough
// memory for this batch: ...", before it takes that memory.
BatchResult analyze_databases(const std::vector<std::filesystem::path>& paths,
                              const StopRequested& stop_requested = {},
                              const BatchAnalysisOptions& options = {});

}  // namespace korvane
