#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/detail/utf8_codec.hpp"
#include "text/sanitizer.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

// Cuts well-formed UTF-8 into the words that StreamingWordTokenizer cuts from the same text,
// handing each word out as its UTF-8 bytes. Batch analysis reads stored sources, which are
// UTF-8, so its words are found and interned without widening every character first. A word
// split between two chunks is still one word; the word under construction and at most one
// pending mark are all that is kept between chunks. Chunks must not split a character.
class Utf8WordTokenizer {
  public:
    Utf8WordTokenizer();

    // Calls on_word(std::string_view) for each word this chunk completes. A word that lies
    // wholly in the chunk is handed over as a view into the chunk, without a copy.
    template <class OnWord>
    void feed_each(std::string_view chunk, OnWord&& on_word);

    // Calls on_word for the word still open at the end of the stream, if any.
    template <class OnWord>
    void finish_each(OnWord&& on_word);

  private:
    enum Class : std::uint8_t { OTHER = 0, WORD_CHAR = 1, MARK = 2 };
    enum class WordEnd { Ended, ChunkEnded, MarkAtChunkEnd };

    // The class of the character that starts at s[i], and its length in bytes.
    Class class_at(const std::uint8_t* s, std::size_t i, std::size_t& length) const {
        if (s[i] < 0x80) {
            length = 1;
            return static_cast<Class>(ascii_[s[i]]);
        }
        std::size_t k = i;
        const char32_t ch = detail::utf8_next_unchecked(s, k);
        length = k - i;
        if (table_[ch] & unicode::WORD) return WORD_CHAR;
        return is_internal_word_mark(ch) ? MARK : OTHER;
    }
    // Where the word that goes on at `from` ends, and why; `end` is then the first byte after
    // it (where a mark stands in the MarkAtChunkEnd case).
    WordEnd scan_word(const std::uint8_t* s, std::size_t n, std::size_t from,
                      std::size_t& end) const;
    // The first word character at or after i, or n.
    std::size_t skip_to_word(const std::uint8_t* s, std::size_t n, std::size_t i,
                             std::size_t& length) const;

    // Bit k set where byte k of the 16 at p is an ASCII letter or digit, and where it is not
    // ASCII, for the loops that pass over sixteen bytes at a time.
    struct Bytes16 {
        unsigned word;
        unsigned other;  // bytes of characters outside ASCII
    };
    static Bytes16 bytes16(const std::uint8_t* p);
    // The same for 64 bytes, with the ASCII marks that join words.
    struct Bytes64 {
        std::uint64_t word;
        std::uint64_t mark;
        std::uint64_t other;
    };
    static Bytes64 bytes64(const std::uint8_t* p);

    const std::uint8_t* table_ = unicode::flag_table();
    std::array<std::uint8_t, 128> ascii_{};  // the class of each ASCII character
    // Whether the word characters of ASCII are just its letters and digits, as bytes16 has it.
    bool wide_steps_ = false;

    std::string current_;       // the word a chunk ended in, so far
    std::string pending_mark_;  // a mark that ended the last chunk right after a word
};

// ---------------------------------------------------------------------------------------------

inline Utf8WordTokenizer::Utf8WordTokenizer() {
#if defined(__SSE2__)
    wide_steps_ = true;
#endif
    for (char32_t ch = 0; ch < 128; ++ch) {
        ascii_[ch] = (table_[ch] & unicode::WORD) ? WORD_CHAR
                     : is_internal_word_mark(ch)  ? MARK
                                                  : OTHER;
        const bool alnum =
            (ch >= U'0' && ch <= U'9') || (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z');
        if ((ascii_[ch] == WORD_CHAR) != alnum) wide_steps_ = false;
    }
}

inline Utf8WordTokenizer::Bytes16 Utf8WordTokenizer::bytes16(
    [[maybe_unused]] const std::uint8_t* p) {
#if defined(__SSE2__)
    // Signed compares: bytes from 0x80 up are negative, so they fall outside both ranges.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
    const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter))),
            static_cast<unsigned>(_mm_movemask_epi8(x))};
#else
    return {0, 0};  // never called: wide_steps_ stays false
#endif
}

inline std::size_t Utf8WordTokenizer::skip_to_word(const std::uint8_t* s, std::size_t n,
                                                   std::size_t i, std::size_t& length) const {
    while (i < n) {
        if (wide_steps_ && i + 16 <= n) {
            // The first byte that may start a word: a letter or digit, or one outside ASCII.
            const Bytes16 b = bytes16(s + i);
            const unsigned candidates = b.word | b.other;
            if (candidates == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(candidates));
        }
        if (s[i] < 0x80) {
            if (ascii_[s[i]] == WORD_CHAR) {
                length = 1;
                return i;
            }
            ++i;
            continue;
        }
        if (class_at(s, i, length) == WORD_CHAR) return i;
        i += length;
    }
    return n;
}

inline Utf8WordTokenizer::Bytes64 Utf8WordTokenizer::bytes64(
    [[maybe_unused]] const std::uint8_t* p) {
    Bytes64 b{0, 0, 0};
#if defined(__SSE2__)
    for (unsigned k = 0; k < 4; ++k) {
        const Bytes16 part = bytes16(p + 16 * k);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i apostrophe = _mm_cmpeq_epi8(x, _mm_set1_epi8('\''));
        const __m128i hyphen = _mm_cmpeq_epi8(x, _mm_set1_epi8('-'));
        const auto marks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(apostrophe, hyphen)));
        b.word |= std::uint64_t{part.word} << (16 * k);
        b.mark |= std::uint64_t{marks} << (16 * k);
        b.other |= std::uint64_t{part.other} << (16 * k);
    }
#endif
    return b;
}

inline Utf8WordTokenizer::WordEnd Utf8WordTokenizer::scan_word(const std::uint8_t* s, std::size_t n,
                                                               std::size_t from,
                                                               std::size_t& end) const {
    std::size_t j = from;
    for (;;) {
        std::size_t length = 0;
        Class c = OTHER;
        for (;;) {
            if (wide_steps_) {
                // To the first byte that is no ASCII letter or digit.
                while (j + 16 <= n) {
                    const unsigned stop = ~bytes16(s + j).word & 0xFFFFU;
                    if (stop != 0) {
                        j += static_cast<std::size_t>(__builtin_ctz(stop));
                        break;
                    }
                    j += 16;
                }
            }
            while (j < n && s[j] < 0x80 && ascii_[s[j]] == WORD_CHAR) ++j;
            if (j == n) {
                end = n;
                return WordEnd::ChunkEnded;
            }
            c = class_at(s, j, length);
            if (c != WORD_CHAR) break;
            j += length;
        }
        if (c != MARK) {
            end = j;
            return WordEnd::Ended;
        }
        if (j + length == n) {
            end = j;
            return WordEnd::MarkAtChunkEnd;
        }
        std::size_t next_length = 0;
        if (class_at(s, j + length, next_length) != WORD_CHAR) {
            end = j;
            return WordEnd::Ended;
        }
        j += length + next_length;
    }
}

template <class OnWord>
void Utf8WordTokenizer::feed_each(std::string_view chunk, OnWord&& on_word) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(chunk.data());
    const std::size_t n = chunk.size();
    if (n == 0) return;
    std::size_t i = 0;

    if (!current_.empty()) {
        // A word carried over from an earlier chunk, perhaps with a mark waiting.
        if (!pending_mark_.empty()) {
            std::size_t length = 0;
            if (class_at(s, 0, length) == WORD_CHAR) {
                current_ += pending_mark_;
            } else {
                on_word(std::string_view(current_));
                current_.clear();
            }
            pending_mark_.clear();
        }
        if (!current_.empty()) {
            std::size_t end = 0;
            switch (scan_word(s, n, 0, end)) {
                case WordEnd::ChunkEnded:
                    current_.append(chunk);
                    return;
                case WordEnd::MarkAtChunkEnd:
                    current_.append(chunk.substr(0, end));
                    pending_mark_.assign(chunk.substr(end));
                    return;
                case WordEnd::Ended:
                    current_.append(chunk.substr(0, end));
                    on_word(std::string_view(current_));
                    current_.clear();
                    i = end;
                    break;
            }
        }
    }

    for (;;) {
        // Here i is outside every word. Sixty-four bytes of plain ASCII go at once: their
        // words are the runs of word characters and joining marks, and only a word that may
        // reach past the block is left to the loop below.
        if (wide_steps_ && i + 64 <= n) {
            const Bytes64 b = bytes64(s + i);
            if (b.other == 0) {
                const std::uint64_t in_words = b.word | (b.mark & (b.word << 1) & (b.word >> 1));
                std::uint64_t starts = in_words & ~(in_words << 1);
                std::size_t open = 64;  // where a word that may go on past the block starts
                while (starts != 0) {
                    const auto from = static_cast<unsigned>(__builtin_ctzll(starts));
                    const std::uint64_t after = ~in_words >> from;  // the first 1 ends the word
                    // A word that touches the last byte may go on, or that byte may be a mark
                    // that the next one joins: the loop below decides.
                    if (after == 0 || from + static_cast<unsigned>(__builtin_ctzll(after)) >= 63) {
                        open = from;
                        break;
                    }
                    const auto to = from + static_cast<unsigned>(__builtin_ctzll(after));
                    on_word(std::string_view(chunk.data() + i + from, to - from));
                    starts &= starts - 1;
                }
                i += open;
                if (open == 64) continue;
            }
        }
        std::size_t length = 0;
        const std::size_t start = skip_to_word(s, n, i, length);
        if (start == n) return;
        std::size_t end = 0;
        switch (scan_word(s, n, start + length, end)) {
            case WordEnd::ChunkEnded:
                current_.assign(chunk.substr(start));
                return;
            case WordEnd::MarkAtChunkEnd:
                current_.assign(chunk.substr(start, end - start));
                pending_mark_.assign(chunk.substr(end));
                return;
            case WordEnd::Ended:
                on_word(std::string_view(chunk.data() + start, end - start));
                i = end;
                break;
        }
    }
}

template <class OnWord>
void Utf8WordTokenizer::finish_each(OnWord&& on_word) {
    pending_mark_.clear();
    if (!current_.empty()) {
        on_word(std::string_view(current_));
        current_.clear();
    }
}

}  // namespace korvane
