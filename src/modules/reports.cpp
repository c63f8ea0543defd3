/*
 * Measures one text and lays the measurements out as a report, in two separate steps.
 * analyze_entity_text fills an EntityAnalysis with the counts and then with the text itself;
 * build_entity_report only reads that object and sends its lines through a ReportBuilder. The
 * variation figure is derived from the symbol counts, so the counts have to be in place first.
 */
#include "reports.hpp"

#include <algorithm>
#include <vector>

#include "sanitizer.hpp"
#include "symbol_counter.hpp"
#include "text_format.hpp"

namespace korvane {

EntityAnalysis analyze_entity_text(std::u32string text) {
    EntityAnalysis analysis;
    SymbolCounter counter;
    counter.add(text);
    analysis.counts = counter.to_count_map();
    analysis.variation = variation_info_from_counts(analysis.counts);
    StreamingWordTokenizer tokenizer;
    analysis.word_count = tokenizer.feed_count(text) + tokenizer.finish_count();
    analysis.line_count = line_count(text);
    analysis.structural = structural_counts(text);
    // Moved only here because the counter, the tokenizer and the line and structure counts above
    // all read the text.
    analysis.text = std::move(text);
    return analysis;
}

std::u32string build_entity_report(const EntityAnalysis& a) {
    std::u32string preview;
    // The limit is in code points, since the text is UTF-32, so the cut cannot split a character's
    // encoding. The totals below still come from the whole text.
    if (a.text.size() <= ENTITY_REPORT_PREVIEW_LIMIT) {
        preview = a.text;
    } else {
        preview = a.text.substr(0, ENTITY_REPORT_PREVIEW_LIMIT);
        preview += U"\n[\u2026input preview truncated\u2026]";
    }

    ReportBuilder report;
    report.title(U"GENERATED ENTITY");
    report.line(U"Input: " + preview);
    report.line("Total characters: " + group_thousands(static_cast<std::uint64_t>(a.text.size())));
    report.line("Unique symbols: " + group_thousands(static_cast<std::uint64_t>(a.counts.size())));
    report.line("Unique variations: " + a.variation.display());
    report.line("Word count: " + group_thousands(static_cast<std::uint64_t>(a.word_count)));
    report.line("Line count: " + group_thousands(a.line_count));
    report.line(U"Case sensitive: YES");
    report.line(U"Spaces significant: YES");

    report.section(U"SYMBOL COUNTS");
    auto symbols = a.counts.entries();
    // Orders the rows by code point, so 'A' (U+0041) comes before 'a' (U+0061), whatever order the
    // symbols occurred in.
    std::sort(symbols.begin(), symbols.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [symbol, count] : symbols) {
        report.line(pad_right(display_symbol(symbol), 12) + U" x " + widen(group_thousands(count)));
    }

    if (!a.structural.empty()) {
        report.section(U"STRUCTURAL / PUNCTUATION COUNTS");
        auto classes = a.structural.entries();
        std::sort(classes.begin(), classes.end(), [](const auto& x, const auto& y) {
            // Larger counts come first and equal counts go by name, which keeps the order of ties
            // fixed from run to run.
            return x.second != y.second ? x.second > y.second : x.first < y.first;
        });
        for (const auto& [name, count] : classes) {
            report.line(pad_right(widen(name), 20) + U" x " + widen(group_thousands(count)));
        }
    }

    if (!a.variation.is_exact()) {
        report.empty_line();
        report.line(U"Calculation mode: LOG-GAMMA MAGNITUDE");
        report.line(
            U"Exact integer construction skipped because the result exceeds the configured "
            U"display-safe size.");
    }
    return report.str();
}

}  // namespace korvane
