#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingestion/engine.hpp"

namespace korvane {

// A failed document of a queue and the message it failed with.
using IngestionFailure = std::pair<std::filesystem::path, std::string>;

// File names and messages are bytes that are normally UTF-8; a byte that is not part of
// well-formed UTF-8 is shown as U+FFFD, so that a report can always be written.
std::u32string display_text(std::string_view bytes);
inline std::u32string display_path(const std::filesystem::path& path) {
    return display_text(std::string_view(path.native()));
}

// The variation space as the completion report writes it: the exact count with grouping, or
// "~10^{exponent} ({digits} digits)".
std::u32string ingestion_variation_text(const IngestionResult& result);

// "DOCUMENT INGESTION": the report shown while a queue of one runs.
std::u32string build_ingestion_start_report(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

// "DOCUMENT DIRECTORY INGESTION": the report shown while a queue of several runs.
std::u32string build_directory_ingestion_start_report(std::int64_t jobs,
                                                      const std::filesystem::path& database_dir);

// "DOCUMENT INGESTION COMPLETE": one document's counts.
std::u32string build_ingestion_complete_report(const IngestionResult& result);

// "DOCUMENT DIRECTORY INGESTION COMPLETE": every job of a queue, results and failures each in
// the order the jobs ended.
std::u32string build_directory_ingestion_report(std::int64_t jobs,
                                                const std::vector<IngestionResult>& results,
                                                const std::vector<IngestionFailure>& failures,
                                                const std::filesystem::path& database_dir);

}  // namespace korvane
