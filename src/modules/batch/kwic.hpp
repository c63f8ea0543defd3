#pragma once

// Keyword in context: every occurrence of one word in a stream of text, as a whole word by the
// word tokenizer's rules, with the characters around it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct KwicHit {
    std::uint64_t offset = 0;  // of the word in the stream, in code points, from 0
    std::u32string left;       // up to `width` characters before the word
    std::u32string word;       // as it stands in the text
    std::u32string right;      // up to `width` characters after it
};

// Feed the stream's pieces in order, then finish. Words and contexts run on across pieces;
// memory holds the current piece and about `width` characters on either side of it.
class KwicScanner {
  public:
    // `word` is matched exactly, or after Unicode full case folding of both sides.
    KwicScanner(std::u32string_view word, std::size_t width, bool fold_case);

    // Appends the occurrences that this piece completes (with their right context) to `hits`.
    void feed(std::u32string_view piece, std::vector<KwicHit>& hits);
    // The occurrences still waiting for their right context, cut short by the end.
    void finish(std::vector<KwicHit>& hits);

  private:
    void _word_ended(std::uint64_t end);
    void _emit_ready(std::vector<KwicHit>& hits, bool at_end);
    void _trim();

    std::u32string target_;  // folded when fold_case_
    std::size_t width_;
    bool fold_case_;

    std::u32string text_;     // the stream from base_ on
    std::uint64_t base_ = 0;  // offset of text_[0]
    bool in_word_ = false;
    std::uint64_t word_start_ = 0;
    bool mark_pending_ = false;  // a joining mark right after the word, waiting for a letter
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pending_;  // [start, end) of matches
};

}  // namespace korvane
