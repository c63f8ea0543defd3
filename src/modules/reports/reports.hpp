#pragma once

#include <cstdint>
#include <string>

#include "base/count_map.hpp"
#include "ranking/variation.hpp"
#include "storage/database_import.hpp"

namespace korvane {

// Characters of the input echoed by the entity report.
inline constexpr std::size_t ENTITY_REPORT_PREVIEW_LIMIT = 8000;

// Everything the entity report says about one text.
struct EntityAnalysis {
    std::u32string text;
    SymbolCounts counts;  // the genes, in order of first occurrence
    VariationInfo variation;
    std::size_t word_count = 0;
    std::int64_t line_count = 0;
    CountMap<std::string> structural;
};

// Counts, variation space, words, lines and structural classes of an already sanitized text.
EntityAnalysis analyze_entity_text(std::u32string text);

// The "GENERATED ENTITY" report, the same text for the window and the command line.
std::u32string build_entity_report(const EntityAnalysis& analysis);

// The "DATABASE IMPORT" report of a read-only import, as the window shows it: the closing
// lines say whether the source went back to the editor or stays in the database.
std::u32string build_import_report(const DatabaseImport& imported);

}  // namespace korvane
