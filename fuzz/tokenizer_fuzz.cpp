// The sanitizer and the streaming word tokenizer on arbitrary code points (surrogates and
// values past U+10FFFF included), cut into chunks anywhere (empty chunks included).
//
// Properties: the streamed words are those of the whole text, and both are those of a
// character-by-character reference machine written from the rules; the counting calls agree
// with the word lists; cleaning keeps exactly the supported characters, in order, whether the
// text comes whole or in chunks, and records each removal at its place.
//
// Input: byte 0 seeds the chunk cuts; then each byte picks a character from a table of the
// interesting ones, except 0xFF, which takes the next three bytes as any 24-bit value.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "text/detail/utf8_words.hpp"
#include "text/sanitizer.hpp"
#include "text/unicode_table.hpp"
#include "text/utf8.hpp"

namespace {

using korvane::fuzz::hex;

constexpr char32_t CHARACTERS[] = {
    U'a',
    U'b',
    U'Z',
    U'7',
    U'\u0663',
    U'\u00E9',
    U'\u4E00',
    U'\U0001D400',
    U'\'',
    U'-',
    U'\u2010',
    U'\u2011',
    U'\u2019',
    U'\u2018',
    U'\u2013',
    U'\u00AD',
    U' ',
    U'\t',
    U'\n',
    U'\r',
    U'\u00A0',
    U'\u2028',
    U'.',
    U',',
    U'_',
    U'\u0301',
    U'\U0001F600',
    U'\u0000',
    U'\u0007',
    U'\uFEFF',
    char32_t{0xD800},
    char32_t{0xDFFF},
    U'\uFFFE',
    U'\u00BD',
    U'\u2167',
    U'\u000B',
    U'\u0085',
    U'\U0010FFFF',
};

// The tokenizer's rules, one character at a time, straight from its state table.
std::vector<std::u32string> reference_words(std::u32string_view text) {
    std::vector<std::u32string> words;
    std::u32string current;
    std::optional<char32_t> mark;
    for (const char32_t c : text) {
        const bool word = korvane::unicode::is_word_char(c);
        const bool joins = korvane::is_internal_word_mark(c);
        if (current.empty()) {
            if (word) current.push_back(c);
        } else if (!mark) {
            if (word) {
                current.push_back(c);
            } else if (joins) {
                mark = c;
            } else {
                words.push_back(std::move(current));
                current.clear();
            }
        } else {
            if (word) {
                current.push_back(*mark);
                current.push_back(c);
            } else {
                words.push_back(std::move(current));
                current.clear();
            }
            mark.reset();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string describe(const std::vector<std::u32string>& words) {
    std::string out = std::to_string(words.size()) + " words:";
    for (std::size_t i = 0; i < words.size() && i < 8; ++i) out += " [" + hex(words[i], 12) + "]";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::u32string text;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 3 < size) {
            text.push_back(
                static_cast<char32_t>(data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3]));
            i += 3;
        } else {
            text.push_back(CHARACTERS[data[i] % std::size(CHARACTERS)]);
        }
    }
    std::minstd_rand cuts(data[0] + 1u);
    std::vector<std::u32string_view> chunks;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min<std::size_t>(cuts() % 6, text.size() - at);  // 0: empty
        chunks.push_back(std::u32string_view(text).substr(at, n));
        at += n;
    }

    // ---- words ----
    const std::vector<std::u32string> expected = reference_words(text);
    const std::vector<std::u32string> whole = korvane::tokenize_words(text);
    FUZZ_CHECK(whole == expected,
               "whole text: " + describe(whole) + " expected " + describe(expected));

    korvane::StreamingWordTokenizer streaming;
    korvane::StreamingWordTokenizer counting;
    std::vector<std::u32string> streamed;
    std::size_t counted = 0;
    for (const std::u32string_view chunk : chunks) {
        for (auto& w : streaming.feed(chunk)) streamed.push_back(std::move(w));
        counted += counting.feed_count(chunk);
        FUZZ_CHECK(!streaming.pending_mark() || !streaming.current().empty(),
                   "a pending mark without a word");
    }
    for (auto& w : streaming.finish()) streamed.push_back(std::move(w));
    counted += counting.finish_count();
    FUZZ_CHECK(streamed == expected,
               "in chunks: " + describe(streamed) + " expected " + describe(expected));
    FUZZ_CHECK(counted == expected.size(), "counted " + std::to_string(counted) + " words");
    FUZZ_CHECK(streaming.current().empty() && !streaming.pending_mark(), "finish left state");

    // ---- words cut from UTF-8, as batch analysis reads stored text ----
    bool scalar_values = true;
    for (const char32_t ch : text)
        scalar_values = scalar_values && ch < 0x110000 && (ch < 0xD800 || ch > 0xDFFF);
    if (scalar_values) {
        // Short cuts and long ones: the long ones let whole blocks of ASCII pass at once.
        for (const std::size_t longest : {std::size_t{6}, std::size_t{150}}) {
            korvane::Utf8WordTokenizer cutter;
            std::vector<std::u32string> cut;
            const auto take = [&cut](std::string_view w) { cut.push_back(korvane::from_utf8(w)); };
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t n = std::min<std::size_t>(cuts() % longest, text.size() - at);
                cutter.feed_each(korvane::to_utf8(std::u32string_view(text).substr(at, n)), take);
                at += n;
            }
            cutter.finish_each(take);
            FUZZ_CHECK(cut == expected,
                       "from UTF-8: " + describe(cut) + " expected " + describe(expected));
        }
    }

    // ---- cleaning ----
    const korvane::SanitizedText clean = korvane::sanitize_text(text);
    std::u32string kept;
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (korvane::is_supported_symbol(text[i])) {
            kept.push_back(text[i]);
        } else {
            FUZZ_CHECK(k < clean.removed.size() && clean.removed[k].first == text[i] &&
                           clean.removed[k].second == i,
                       "removal at " + std::to_string(i) + " not recorded");
            ++k;
        }
    }
    FUZZ_CHECK(k == clean.removed.size(), "removals recorded that did not happen");
    FUZZ_CHECK(clean.text == kept, "kept text: " + hex(clean.text));
    std::u32string chunked;
    std::size_t removed = 0;
    std::u32string buffer;
    for (const std::u32string_view chunk : chunks) {
        removed += korvane::sanitize_chunk_into(chunk, buffer);
        chunked += buffer;
    }
    FUZZ_CHECK(chunked == kept && removed == clean.removed_count(), "cleaning in chunks differs");
    const auto [whole_kept, whole_removed] = korvane::sanitize_chunk(text);
    FUZZ_CHECK(whole_kept == kept && whole_removed == k, "sanitize_chunk differs");
    return 0;
}
