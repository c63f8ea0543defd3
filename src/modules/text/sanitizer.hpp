#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/count_map.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

// Version of these character rules, as recorded by every database writer.
inline constexpr std::string_view SANITIZER_VERSION = "1-stream";

struct StructuralName {
    char32_t character;
    std::u32string_view name;
};

inline constexpr std::array<StructuralName, 4> STRUCTURAL_NAMES = {{
    {U' ', U"<SPACE>"},
    {U'\t', U"<TAB>"},
    {U'\n', U"<LF>"},
    {U'\r', U"<CR>"},
}};

// Characters that join two parts of one word when a word character stands on both sides.
inline bool is_internal_word_mark(char32_t ch) {
    return ch == U'\'' || ch == U'-' || ch == U'\u2010' || ch == U'\u2011' || ch == U'\u2019';
}

struct SanitizedText {
    std::u32string text;
    // Each removed character with its 0-based position in the input.
    std::vector<std::pair<char32_t, std::size_t>> removed;

    [[nodiscard]] std::size_t removed_count() const { return removed.size(); }
};

enum class SymbolClass : std::uint8_t {
    Space,
    Tab,
    LineFeed,
    CarriageReturn,
    Letter,
    Number,
    Punctuation,
    Symbol,
    Whitespace,
    Other,
};
inline constexpr std::size_t SYMBOL_CLASS_COUNT = 10;

SymbolClass symbol_class_of(char32_t ch);

// "space", "tab", "line_feed", "carriage_return", "letter", "number", "punctuation",
// "symbol", "whitespace" or "other".
std::string_view symbol_class_name(SymbolClass symbol_class);

inline std::string_view classify_symbol(char32_t ch) {
    return symbol_class_name(symbol_class_of(ch));
}

// The seven classes that structural_counts counts: all but letter, number and other.
inline bool is_structural_class(SymbolClass c) {
    return c != SymbolClass::Letter && c != SymbolClass::Number && c != SymbolClass::Other;
}

inline bool is_supported_symbol(char32_t ch) { return unicode::flags(ch) & unicode::SUPPORTED; }

SanitizedText sanitize_text(std::u32string_view text);

// The kept text and the number of removed characters; no positions are kept.
std::pair<std::u32string, std::size_t> sanitize_chunk(std::u32string_view text);
// The same into a buffer the caller reuses from piece to piece (fresh memory is costly to
// touch); returns the number of removed characters.
std::size_t sanitize_chunk_into(std::u32string_view text, std::u32string& kept);

// The same for well-formed UTF-8. When nothing is removed `kept` views the text itself, with
// no copy; otherwise the kept characters are written to `scratch` and `kept` views that.
// Returns the number of removed characters.
std::size_t sanitize_utf8(std::string_view text, std::string& scratch, std::string_view& kept);

std::u32string display_symbol(char32_t ch);

// Cuts text into words; a word split between two chunks is still one word. The word under
// construction and at most one pending mark are all that is kept between chunks.
class StreamingWordTokenizer {
  public:
    std::vector<std::u32string> feed(std::u32string_view chunk);
    std::vector<std::u32string> finish();

    // Calls on_word(std::u32string_view) for each word this chunk completes. A word that
    // lies wholly in the chunk is handed over as a view into the chunk, without a copy.
    template <class OnWord>
    void feed_each(std::u32string_view chunk, OnWord&& on_word);

    template <class OnWord>
    void finish_each(OnWord&& on_word);

    // Number of words the chunk completes, without building them.
    std::size_t feed_count(std::u32string_view chunk) {
        std::size_t n = 0;
        feed_each(chunk, [&n](std::u32string_view) { ++n; });
        return n;
    }
    std::size_t finish_count() {
        std::size_t n = 0;
        finish_each([&n](std::u32string_view) { ++n; });
        return n;
    }

    [[nodiscard]] const std::u32string& current() const { return current_; }
    [[nodiscard]] std::optional<char32_t> pending_mark() const { return pending_mark_; }

  private:
    enum class WordEnd { Ended, ChunkEnded, MarkAtChunkEnd };
    // Scans a word from `from`; returns where it ends and why.
    WordEnd scan_word(std::u32string_view chunk, std::size_t from, std::size_t& end) const;
    bool is_word(char32_t ch) const {
        return ch < unicode::CODE_POINT_LIMIT && (table_[ch] & unicode::WORD);
    }

    // The character table, fetched when the tokenizer is made (not at program start, which
    // would cost every process the table's construction) so the hot loops index it directly.
    const std::uint8_t* table_ = unicode::flag_table();

    std::u32string current_;
    std::optional<char32_t> pending_mark_;
};

// Counts the words that StreamingWordTokenizer cuts from the same stream, without building
// them: a word begins at a word character that follows neither a word character nor an
// internal mark that follows one. Only the classes of the last two characters carry over from
// chunk to chunk, so any chunking gives the same count, at a few operations a character.
class StreamingWordCounter {
  public:
    // Class bits; callers may keep other bits of their own above these two.
    enum Class : std::uint8_t { OTHER = 0, WORD_CHAR = 1, MARK = 2 };

    static Class class_of(char32_t ch, const std::uint8_t* table) {
        if (ch < unicode::CODE_POINT_LIMIT && (table[ch] & unicode::WORD)) return WORD_CHAR;
        return is_internal_word_mark(ch) ? MARK : OTHER;
    }

    // Whether a word begins at a character of class `c` that comes after characters of
    // classes `before_last` and `last`.
    // Computed without branches: which way it goes is as unpredictable as text.
    static unsigned begins_word(unsigned c, unsigned last, unsigned before_last) {
        return c & ~last & ~((last >> 1) & before_last) & WORD_CHAR;
    }

    // Takes one character's class; true when a word begins with it.
    bool step(Class c) {
        const bool begins = begins_word(c, last, before_last) != 0;
        before_last = last;
        last = c;
        return begins;
    }

    // Words that begin in the chunk.
    std::size_t feed(std::u32string_view chunk);

    // The classes of the stream's last two characters.
    Class last = OTHER;
    Class before_last = OTHER;

  private:
    const std::uint8_t* table_ = unicode::flag_table();
};

std::vector<std::u32string> tokenize_words(std::u32string_view text);

// Counts of the structural classes present in the text; absent classes are not listed.
CountMap<std::string> structural_counts(std::u32string_view text);

// 1 plus the number of line breaks (CR LF, lone CR, lone LF); 0 for an empty text.
std::int64_t line_count(std::u32string_view text);

// ---------------------------------------------------------------------------------------------

inline StreamingWordTokenizer::WordEnd StreamingWordTokenizer::scan_word(std::u32string_view chunk,
                                                                         std::size_t from,
                                                                         std::size_t& end) const {
    const std::size_t n = chunk.size();
    std::size_t j = from;
    for (;;) {
        while (j < n && is_word(chunk[j])) ++j;
        if (j == n) {
            end = n;
            return WordEnd::ChunkEnded;
        }
        if (!is_internal_word_mark(chunk[j])) {
            end = j;
            return WordEnd::Ended;
        }
        if (j + 1 == n) {
            end = j;
            return WordEnd::MarkAtChunkEnd;
        }
        if (!is_word(chunk[j + 1])) {
            end = j;
            return WordEnd::Ended;
        }
        j += 2;
    }
}

template <class OnWord>
void StreamingWordTokenizer::feed_each(std::u32string_view chunk, OnWord&& on_word) {
    const std::size_t n = chunk.size();
    std::size_t i = 0;
    if (n == 0) return;

    if (!current_.empty()) {
        // A word carried over from an earlier chunk, perhaps with a mark waiting.
        if (pending_mark_) {
            if (is_word(chunk[0])) {
                current_.push_back(*pending_mark_);
                pending_mark_.reset();
            } else {
                pending_mark_.reset();
                on_word(std::u32string_view(current_));
                current_.clear();
                i = 1;
            }
        }
        if (!current_.empty()) {
            std::size_t end = 0;
            switch (scan_word(chunk, i, end)) {
                case WordEnd::ChunkEnded:
                    current_.append(chunk.substr(i));
                    return;
                case WordEnd::MarkAtChunkEnd:
                    current_.append(chunk.substr(i, end - i));
                    pending_mark_ = chunk[end];
                    return;
                case WordEnd::Ended:
                    current_.append(chunk.substr(i, end - i));
                    on_word(std::u32string_view(current_));
                    current_.clear();
                    i = end + 1;
                    break;
            }
        }
    }

    while (i < n) {
        while (i < n && !is_word(chunk[i])) ++i;
        if (i == n) return;
        std::size_t end = 0;
        switch (scan_word(chunk, i + 1, end)) {
            case WordEnd::ChunkEnded:
                current_.assign(chunk.substr(i));
                return;
            case WordEnd::MarkAtChunkEnd:
                current_.assign(chunk.substr(i, end - i));
                pending_mark_ = chunk[end];
                return;
            case WordEnd::Ended:
                on_word(chunk.substr(i, end - i));
                i = end + 1;
                break;
        }
    }
}

template <class OnWord>
void StreamingWordTokenizer::finish_each(OnWord&& on_word) {
    pending_mark_.reset();
    if (!current_.empty()) {
        on_word(std::u32string_view(current_));
        current_.clear();
    }
}

}  // namespace korvane
